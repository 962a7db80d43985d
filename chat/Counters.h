// The process's counters, guarded by the named lock "SnCounter". They outlive the
// start-up cycles: a cycle that follows a failed one goes on with their numbers.
#pragma once

// Takes a serial for a node record: the counter (10 when the process starts) is read and
// increased. -1 when "SnCounter" could not be had.
int TakeSerial();

// Takes the number of the next guest (1000 when the process starts; 64 bits, so it
// never wraps into a name in use). -1 when "SnCounter" could not be had.
long long TakeGuestNumber();

// The process's counters, guarded by the named lock "SnCounter". They outlive the
// start-up cycles: a cycle that follows a failed one goes on with their numbers.
#pragma once

// Takes a serial for a node record: the counter (10 when the process starts) is read and
// increased. -1 when "SnCounter" could not be had.
int TakeSerial();

// Takes the number of the next guest (1000 when the process starts; 64 bits, so it
// never wraps into a name in use): the lowest number not taken yet that lies in this
// node's share. -1 when "SnCounter" could not be had.
long long TakeGuestNumber();

// Gives this process the guest numbers n with n % shares == index (from the next one
// not taken yet on): the nodes of a cluster take distinct indexes, so no two hand out
// one number. A process that is never given a share numbers 1000, 1001, 1002, ...
// REQUIRES: 0 <= index < shares. Safe from any thread; takes "SnCounter".
void SetGuestShare(int index, int shares);

// The process stop event: set once by SignalStop, never reset.
#pragma once

// Sets the stop event and wakes every waiter. Safe from any thread; async-signal-safe
// parts only (an atomic store and an eventfd write), so the signal handler may call it.
void SignalStop();

// True once the stop event has been set.
bool IsStopSet();

// Waits up to ms milliseconds for the stop event; true when it is set.
bool WaitForStop(int ms);

// A file descriptor that becomes readable once the stop event is set, so poll-based
// waits wake at once. Valid for the whole process.
int StopEventFd();

// The account pools: a few threads that run the slow account calls (Accounts.h: password
// hashes, database round trips) for the pages, so that no HTTP worker waits on them.
// Password checks and registrations have a pool each, so a flood of registrations can
// never fill the queue that logons and password changes wait in.
#pragma once

#include <functional>

// Which pool a job runs on.
enum class AccountQueue {
  kChecks,         // logons and password changes
  kRegistrations,  // new accounts
};

// Starts the pools of the running server: [accounts] check_threads threads (2 when
// missing) with room for [accounts] check_queue waiting jobs (32 when missing), and
// register_threads (1) with room for register_queue (16) for registrations. Called by
// the connection server before its threads start.
void StartAccountWork();
// Lets running jobs end, drops queued ones and ends the pools. Called by the connection
// server after its threads ended, before the cycle's objects are freed.
void StopAccountWork();
// Queues job on the pool of queue; false when its queue is full. Without a running pool
// (no server in this process: in-process tests) job runs at once on the caller, and true
// is returned. A job must catch its own exceptions. Safe from any thread.
bool RunAccountJob(std::function<void()> job, AccountQueue queue = AccountQueue::kChecks);

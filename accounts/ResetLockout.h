// The lock-out of the password reset's answer checks, kept by the account agent that
// answers the CP2 records (whichever node asked): five wrong answers for one account, or
// from one address, within 15 minutes lock the reset for 15 minutes. The table is the
// cycle's reset throttle (ResetThrottle(), a bounded CLogonThrottle with kResetRules).
//
// The agents of a cluster each answer part of the records, so they share what they
// count: every counted check goes to the share (installed by the cluster node), and the
// other agents count it too (ApplySharedResetCheck). A check is thus refused on every
// agent once the failures of all of them reach the lock; only the checks running at that
// moment on other agents (one or two each) can pass it.
#pragma once

#include <functional>
#include <string>

class CLogonThrottle;

// The CP2 status that the agent answers.
enum ResetStatus {
  kResetWrong = 0,   // checked: the e-mail, birth date or answer did not match
  kResetDone = 1,    // checked: the new password is set
  kResetLocked = 2,  // not checked: the account or the address is locked out
  kResetBusy = 3,    // not checked: the checks running now could reach the lock-out
};

// Where the counted checks of this agent go: (name, address, right). Set by the cluster
// node while it is joined; empty otherwise. Safe from any thread: the share is called
// under a leaf lock, so clearing it waits for a call that runs.
using ResetCheckShare =
    std::function<void(const std::string& name, const std::string& address, bool right)>;
void SetResetCheckShare(ResetCheckShare share);

// Runs check (the store's answer check) for name from address through throttle (none:
// every check runs, nothing is counted) and returns its ResetStatus. check is not run
// while either is locked (kResetLocked) or busy (kResetBusy). A check that ran is counted,
// unless it failed during an outage of the account database (no wrong answer), and told
// to the share; the console names each lock-out it starts, once (the account with
// control bytes as %XX). An empty address (a record of a node that sends none) is one
// address like any other: such records lock out together rather than not at all.
int CheckResetAnswer(CLogonThrottle* throttle, const std::string& name, const std::string& address,
                     const std::function<bool()>& check);

// A check counted by another agent of the cluster: counted here too, without a console
// line (its agent printed any lock-out). Bounded: names and addresses past 64 bytes and
// throttle none are ignored.
void ApplySharedResetCheck(CLogonThrottle* throttle, const std::string& name,
                           const std::string& address, bool right);

// name as shown on one console line: control bytes become %XX.
std::string ConsoleShown(const std::string& name);

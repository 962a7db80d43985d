/*
 * Runs the answer check of a password reset under a throttle and passes the counted result to a
 * callback. CheckResetAnswer asks the throttle, runs the check, ends it, prints any lock that
 * began and then shares. ApplySharedResetCheck records a shared result directly in the throttle
 * and does not share it again, so a result cannot circle.
 */
#include "accounts/ResetLockout.h"

#include <cstdio>
#include <utility>

#include "accounts/Accounts.h"
#include "accounts/LogonThrottle.h"
#include "foundation/Console.h"
#include "foundation/Mutex.h"

namespace {
// Longer names and addresses are none that the pages send: a shared count of one is
// ignored, and a record's own is counted by its first bytes, so no entry grows large.
constexpr size_t kKeyLimit = 64;

CMutex g_shareMutex;
ResetCheckShare g_share GUARDED_BY(g_shareMutex);

std::string Key(const std::string& text) {
  return text.size() <= kKeyLimit ? text : text.substr(0, kKeyLimit);
}

void Share(const std::string& name, const std::string& address, bool right) {
  CMutexLock guard(g_shareMutex);
  // The callback runs with g_shareMutex held, so it must not call SetResetCheckShare or
  // CheckResetAnswer.
  if (g_share) g_share(name, address, right);
}
}  // namespace

void SetResetCheckShare(ResetCheckShare share) {
  CMutexLock guard(g_shareMutex);
  g_share = std::move(share);
}

std::string ConsoleShown(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      // Percent sign, two hex digits and the terminator fill the four bytes: a line feed becomes
      // %0A and cannot split the console line.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int CheckResetAnswer(CLogonThrottle* throttle, const std::string& name, const std::string& address,
                     const std::function<bool()>& check) {
  const std::string n = Key(name), a = Key(address);
  switch (BeginPasswordCheck(throttle, n, a)) {
    case CLogonThrottle::Start::kPaused:
      return kResetLocked;
    case CLogonThrottle::Start::kBusy:
      return kResetBusy;
    case CLogonThrottle::Start::kCheck:
      break;
  }
  // Stays false when check throws, which then counts as a wrong answer unless the accounts are
  // unavailable.
  bool right = false;
  try {
    right = check();
  } catch (...) {
    CatchLine("CheckResetAnswer");
  }
  // A refusal during an outage says nothing about the answer, so it is not counted; a right answer
  // is.
  const bool counted = throttle != nullptr && (right || !AccountsUnavailable());
  // Called for uncounted checks too, since Begin marked them as running.
  int started = EndPasswordCheck(throttle, n, a, counted, right);
  if (started & CLogonThrottle::kName)
    ConsoleLine(
        ("Password reset locked for 15 minutes: account " + ConsoleShown(n) + "\n").c_str());
  if (started & CLogonThrottle::kAddress)
    ConsoleLine(
        ("Password reset locked for 15 minutes: address " + ConsoleShown(a) + "\n").c_str());
  if (counted) Share(n, a, right);
  return right ? kResetDone : kResetWrong;
}

void ApplySharedResetCheck(CLogonThrottle* throttle, const std::string& name,
                           const std::string& address, bool right) {
  // Begin did not run for this result, so no running mark is touched.
  if (throttle == nullptr || name.size() > kKeyLimit || address.size() > kKeyLimit) return;
  if (right)
    throttle->RecordSuccess(name);
  else
    throttle->RecordFailure(name, address);
}

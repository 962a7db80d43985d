#include "accounts/AccountStore.h"

#include <cstdio>
#include <exception>

#include "accounts/AccountRecord.h"
#include "foundation/Console.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"

namespace {

// The one lock of the store: every account file access of every store object.
CNamedLock& StoreLock() {
  static CNamedLock lock("accountstore", kObjectLockBaseMs, 10);
  return lock;
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

CAccountStore::CAccountStore() : fromSettings_(true) {}

CAccountStore::CAccountStore(const char* directory)
    : fromSettings_(false), directory_(directory ? directory : "") {}

std::string CAccountStore::Directory() const {
  return fromSettings_ ? std::string(GetSetting("user_database", "directory")) : directory_;
}

int CAccountStore::VerifyLocked(const char* name, const char* password, const char* newPassword) {
  if (Empty(name) || Empty(password)) return 0;
  std::string directory = Directory();
  CAccountRecord record;
  if (!record.LoadAccount(directory.c_str(), name)) return 0;
  if (!record.CheckPassword(password)) return 0;
  if (Empty(newPassword)) {
    // The check is accepted whether or not the new stamp could be written.
    record.SaveAccount(directory.c_str());
    return 1;
  }
  if (!record.SetNewPassword(newPassword)) return 0;
  return record.SaveAccount(directory.c_str()) ? 1 : 0;
}

int CAccountStore::VerifyAccount(const char* name, const char* password) {
  try {
    CLockGuard guard(StoreLock());
    if (!guard) return 0;
    return VerifyLocked(name, password, nullptr);
  } catch (const std::exception&) {
    CatchLine("VerifyAccount");
    return 0;
  }
}

int CAccountStore::ChangePassword(const char* name, const char* oldPassword,
                                  const char* newPassword) {
  try {
    CLockGuard guard(StoreLock());
    if (!guard) return 0;
    return VerifyLocked(name, oldPassword, newPassword);
  } catch (const std::exception&) {
    CatchLine("ChangeAccountPassword");
    return 0;
  }
}

int CAccountStore::IsRegistered(const char* name) {
  try {
    CLockGuard guard(StoreLock());
    if (!guard) return 0;
    CAccountRecord record;
    return record.LoadAccount(Directory().c_str(), name) ? 1 : 0;
  } catch (const std::exception&) {
    CatchLine("IsRegistered");
    return 0;
  }
}

int CAccountStore::CreateAccount(const char* name, const char* password) {
  try {
    CLockGuard guard(StoreLock());
    if (!guard) return 0;
    std::string directory = Directory();
    CAccountRecord record;
    if (record.LoadAccount(directory.c_str(), name)) return 0;
    record.SetAccountName(name);
    if (!record.SetNewPassword(password)) return 0;
    return record.SaveAccount(directory.c_str()) ? 1 : 0;
  } catch (const std::exception&) {
    CatchLine("CreateAccount");
    return 0;
  }
}

CAccountStore& AccountStore() {
  static CAccountStore store;
  return store;
}

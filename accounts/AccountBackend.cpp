#include "accounts/AccountBackend.h"

#include <utility>

#include "accounts/DatabaseAccounts.h"
#include "foundation/Mutex.h"

namespace {
// A leaf lock: nothing else is taken under it.
CMutex g_backendMutex;
std::shared_ptr<CAccountBackend> g_backend GUARDED_BY(g_backendMutex);
}  // namespace

void SetAccountBackend(std::shared_ptr<CAccountBackend> backend) {
  CMutexLock guard(g_backendMutex);
  g_backend = std::move(backend);
}

std::shared_ptr<CAccountBackend> CurrentAccountBackend() {
  {
    CMutexLock guard(g_backendMutex);
    if (g_backend) return g_backend;
  }
  static const std::shared_ptr<CAccountBackend> database = std::make_shared<CDatabaseAccounts>();
  return database;
}

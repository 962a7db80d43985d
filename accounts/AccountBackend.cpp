#include "accounts/AccountBackend.h"

#include <mutex>
#include <utility>

#include "accounts/DatabaseAccounts.h"

namespace {
// A leaf lock: nothing else is taken under it.
std::mutex g_backendMutex;
std::shared_ptr<CAccountBackend> g_backend;  // guarded by g_backendMutex
}  // namespace

void SetAccountBackend(std::shared_ptr<CAccountBackend> backend) {
  std::lock_guard<std::mutex> guard(g_backendMutex);
  g_backend = std::move(backend);
}

std::shared_ptr<CAccountBackend> CurrentAccountBackend() {
  {
    std::lock_guard<std::mutex> guard(g_backendMutex);
    if (g_backend) return g_backend;
  }
  static const std::shared_ptr<CAccountBackend> database = std::make_shared<CDatabaseAccounts>();
  return database;
}

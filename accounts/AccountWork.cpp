#include "accounts/AccountWork.h"

#include <atomic>
#include <memory>

#include "foundation/Settings.h"
#include "foundation/WorkPool.h"

namespace {

constexpr int kDefaultThreads = 2;
constexpr int kDefaultQueue = 32;
constexpr int kDefaultRegisterThreads = 1;
constexpr int kDefaultRegisterQueue = 16;

// Set by StartAccountWork before the server's threads start, cleared by
// StopAccountWork after they ended.
std::atomic<CWorkPool*> g_checks{nullptr};
std::atomic<CWorkPool*> g_registrations{nullptr};

int SettingOr(const char* key, int fallback) {
  int value = GetSettingInt("accounts", key);
  return value > 0 ? value : fallback;
}

std::atomic<CWorkPool*>& PoolOf(AccountQueue queue) {
  return queue == AccountQueue::kRegistrations ? g_registrations : g_checks;
}

void Stop(std::atomic<CWorkPool*>& slot) {
  std::unique_ptr<CWorkPool> pool(slot.exchange(nullptr));
  if (pool) pool->Stop();
}

}  // namespace

void StartAccountWork() {
  auto* checks = new CWorkPool(SettingOr("check_threads", kDefaultThreads),
                               static_cast<size_t>(SettingOr("check_queue", kDefaultQueue)));
  delete g_checks.exchange(checks);
  auto* registrations =
      new CWorkPool(SettingOr("register_threads", kDefaultRegisterThreads),
                    static_cast<size_t>(SettingOr("register_queue", kDefaultRegisterQueue)));
  delete g_registrations.exchange(registrations);
}

void StopAccountWork() {
  Stop(g_checks);
  Stop(g_registrations);
}

bool RunAccountJob(std::function<void()> job, AccountQueue queue) {
  CWorkPool* pool = PoolOf(queue).load();
  if (pool == nullptr) {
    job();
    return true;
  }
  return pool->Submit(std::move(job));
}

#include "push/PushList.h"

void CPushList::PushFront(CJavaClientConnection* connection) {
  if (connection == nullptr) return;
  connection->list_ = this;
  // The link is set before the node is published, so a walk that sees the node also
  // sees the rest of the list behind it.
  connection->next = head_.load(std::memory_order_relaxed);
  head_.store(connection, std::memory_order_release);
  count_.fetch_add(1);
  if (connection->InUse()) {
    Index(connection, connection->GetSessionKey());
  } else {
    CMutexLock guard(indexMutex_);
    free_.push_back(connection);
  }
}

CJavaClientConnection* CPushList::TakeFree() {
  CMutexLock guard(indexMutex_);
  // An entry handed out and given back more than once may stand here twice; one in
  // use again is passed over.
  while (!free_.empty()) {
    CJavaClientConnection* c = free_.back();
    free_.pop_back();
    if (!c->InUse()) return c;
  }
  return nullptr;
}

void CPushList::Index(CJavaClientConnection* connection, const std::string& key) {
  CMutexLock guard(indexMutex_);
  byKey_.emplace(key, connection);
  inUse_.fetch_add(1);
  epoch_.fetch_add(1, std::memory_order_release);
}

void CPushList::Release(CJavaClientConnection* connection, const std::string& key) {
  CMutexLock guard(indexMutex_);
  auto range = byKey_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == connection) {
      byKey_.erase(it);
      inUse_.fetch_sub(1);
      epoch_.fetch_add(1, std::memory_order_release);
      break;
    }
  }
  free_.push_back(connection);
}

void CPushList::StreamKeys(std::vector<std::string>& out) {
  out.clear();
  CMutexLock guard(indexMutex_);
  out.reserve(byKey_.size());
  // The streams of one key stand next to each other in the index.
  for (const auto& [key, connection] : byKey_)
    if (out.empty() || out.back() != key) out.push_back(key);
}

void CPushList::DestroyAll() {
  CJavaClientConnection* c = head_.exchange(nullptr);
  while (c != nullptr) {
    CJavaClientConnection* next = c->next;
    delete c;
    c = next;
  }
  count_.store(0);
  CMutexLock guard(indexMutex_);
  byKey_.clear();
  free_.clear();
  inUse_.store(0);
  epoch_.fetch_add(1, std::memory_order_release);
}

// CPushList: the list of push connections that the delivery walks visit.
#pragma once

#include <atomic>

#include "push/JavaClientConnection.h"

// The process-wide push list. Linked only at the head and never unlinked while the
// server runs, so walks (ForEach) need no lock; linking takes "JavaList".
class CPushList {
 public:
  // Links at the head. REQUIRES "JavaList" (or no other thread running).
  void PushFront(CJavaClientConnection* connection);
  CJavaClientConnection* Head() const { return head_.load(std::memory_order_acquire); }
  int Count() const { return count_.load(); }
  // Visits every connection from the head. Safe from any thread.
  template <class F>
  void ForEach(F f) const {
    for (CJavaClientConnection* c = Head(); c != nullptr; c = c->next) f(c);
  }
  // Unlinks and destroys every connection. REQUIRES: no other thread running.
  void DestroyAll();

 private:
  std::atomic<CJavaClientConnection*> head_{nullptr};
  std::atomic<int> count_{0};
};

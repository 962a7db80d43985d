#include "push/PushList.h"

void CPushList::PushFront(CJavaClientConnection* connection) {
  if (connection == nullptr) return;
  // The link is set before the node is published, so a walk that sees the node also
  // sees the rest of the list behind it.
  connection->next = head_.load(std::memory_order_relaxed);
  head_.store(connection, std::memory_order_release);
  count_.fetch_add(1);
}

void CPushList::DestroyAll() {
  CJavaClientConnection* c = head_.exchange(nullptr);
  while (c != nullptr) {
    CJavaClientConnection* next = c->next;
    delete c;
    c = next;
  }
  count_.store(0);
}

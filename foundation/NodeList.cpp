/*
 * Links and unlinks nodes by their own pointers, keeping head, tail and count in step. RemoveIf
 * and DestroyAll delete the nodes they take out; Unlink leaves the node to the caller.
 */
#include "foundation/NodeList.h"

CListNode* CNodeList::InsertAfter(CListNode* position, CListNode* node) {
  if (node == nullptr) return nullptr;
  // InsertTail on an empty list also arrives here, as tail is null; the node then becomes both
  // head and tail.
  if (position == nullptr) {
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr) head->prev = node;
    head = node;
    if (tail == nullptr) tail = node;
  } else {
    node->prev = position;
    node->next = position->next;
    if (position->next != nullptr) position->next->prev = node;
    position->next = node;
    if (tail == position) tail = node;
  }
  ++count;
  return node;
}

// The node must be linked in this list, since count drops for any node that is not null.
void CNodeList::Unlink(CListNode* node) {
  if (node == nullptr) return;
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else if (head == node)
    head = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else if (tail == node)
    tail = node->prev;
  node->next = node->prev = nullptr;
  --count;
}

CListNode* CNodeList::FindFirst(CNodePredicate& predicate) const {
  for (CListNode* n = head; n != nullptr; n = n->next)
    if (predicate.Test(n)) return n;
  return nullptr;
}

void CNodeList::RemoveIf(CNodePredicate& predicate) {
  CListNode* n = head;
  while (n != nullptr) {
    CListNode* following = n->next;
    if (predicate.Test(n)) {
      Unlink(n);
      delete n;
    }
    n = following;
  }
}

void CNodeList::DestroyAll() {
  while (head != nullptr) {
    CListNode* n = head;
    Unlink(n);
    delete n;
  }
}

// CNodeList: the doubly linked list that holds the server's collections, walked with
// predicate objects.
#pragma once

#include <cstdint>

// Base of every list element.
class CListNode {
 public:
  virtual ~CListNode() = default;
  CListNode* next = nullptr;
  CListNode* prev = nullptr;
};

// A walk's test: Test returns non-zero to stop the walk at that node. A visitor always
// returns 0. The object carries the walk's parameters and results.
class CNodePredicate {
 public:
  virtual ~CNodePredicate() = default;
  virtual int Test(CListNode* node) = 0;
  virtual void Release() {}
};

// Head, tail and count. No lock of its own: owners guard it.
class CNodeList {
 public:
  CNodeList() = default;
  ~CNodeList() { DestroyAll(); }
  CNodeList(const CNodeList&) = delete;
  CNodeList& operator=(const CNodeList&) = delete;

  // Links node after position (nullptr: at the head). Returns node; nullptr changes nothing.
  CListNode* InsertAfter(CListNode* position, CListNode* node);
  // Links node at the tail.
  CListNode* InsertTail(CListNode* node) { return InsertAfter(tail, node); }
  // Unlinks node without destroying it.
  void Unlink(CListNode* node);
  // First node whose Test is non-zero, or nullptr.
  CListNode* FindFirst(CNodePredicate& predicate) const;
  // Unlinks and destroys every node whose Test is non-zero; the successor is remembered
  // before each test, so destroying the tested node does not break the walk.
  void RemoveIf(CNodePredicate& predicate);
  // Unlinks and destroys every node.
  void DestroyAll();

  CListNode* head = nullptr;
  CListNode* tail = nullptr;
  int32_t count = 0;
};

// A predicate made of a callable: int(CListNode*) or bool(CListNode*).
template <class F>
class CFnPredicate : public CNodePredicate {
 public:
  explicit CFnPredicate(F f) : f_(f) {}
  int Test(CListNode* node) override { return f_(node) ? 1 : 0; }

 private:
  F f_;
};

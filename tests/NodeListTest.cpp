/*
 * Checks the doubly linked list by building small lists of counted items, changing them and
 * comparing the result with the expected order. After a change, one helper walks the links in both
 * directions, so a broken back link fails the test even when the forward order is right.
 */
#include "foundation/NodeList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Item : CListNode {
  explicit Item(int v, int* destroyed = nullptr) : value(v), destroyed(destroyed) {}
  ~Item() override {
    // The counter belongs to the test and must outlive the node; null means deletions are not
    // counted.
    if (destroyed) ++*destroyed;
  }
  int value;
  int* destroyed;
};

std::vector<int> Values(const CNodeList& list) {
  std::vector<int> out;
  for (CListNode* n = list.head; n; n = n->next) out.push_back(static_cast<Item*>(n)->value);
  std::vector<int> back;
  // Inserting at the front turns the tail-to-head walk back into head-to-tail order, so both
  // vectors must match.
  for (CListNode* n = list.tail; n; n = n->prev) back.insert(back.begin(), static_cast<Item*>(n)->value);
  EXPECT_EQ(out, back) << "forward and backward links disagree";
  EXPECT_EQ(static_cast<size_t>(list.count), out.size());
  return out;
}
}  // namespace

TEST(NodeList, InsertAfterHeadMiddleAndTail) {
  CNodeList list;
  EXPECT_EQ(list.InsertAfter(nullptr, nullptr), nullptr);
  CListNode* two = list.InsertAfter(nullptr, new Item(2));
  list.InsertAfter(nullptr, new Item(1));
  list.InsertAfter(two, new Item(4));
  list.InsertAfter(two, new Item(3));
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
  // Unlink only detaches the node; the caller still owns it and deletes it afterwards.
  list.Unlink(two);
  delete two;
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 4}));
  CListNode* first = list.head;
  list.Unlink(first);
  delete first;
  EXPECT_EQ(Values(list), (std::vector<int>{3, 4}));
}

TEST(NodeList, RemoveIfSurvivesDestroyingTheTestedNode) {
  int destroyed = 0;
  CNodeList list;
  // A null position inserts at the head, so counting down from 6 gives 1 to 6.
  for (int i = 6; i >= 1; --i) list.InsertAfter(nullptr, new Item(i, &destroyed));
  CFnPredicate even([](CListNode* n) { return static_cast<Item*>(n)->value % 2 == 0; });
  list.RemoveIf(even);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(destroyed, 3);
  CFnPredicate five([](CListNode* n) { return static_cast<Item*>(n)->value == 5; });
  EXPECT_EQ(static_cast<Item*>(list.FindFirst(five))->value, 5);
  list.DestroyAll();
  // Three even nodes died in RemoveIf and the remaining three here, making 6.
  EXPECT_EQ(destroyed, 6);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0);
}

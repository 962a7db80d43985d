#include "foundation/TextBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/TextCopy.h"

TEST(TextBuffer, NewBufferHasNoStorageAndEmptyAppendsKeepIt) {
  CTextBuffer b;
  b.Append("");
  b.Append(nullptr);
  b.AppendBytes(nullptr, 5);
  EXPECT_EQ(b.Text(), nullptr);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), 0u);
}

TEST(TextBuffer, GrowthObtainsLengthPlusAddedPlusIncrement) {
  CTextBuffer b;
  b.Append("abc");
  EXPECT_EQ(b.Capacity(), 3u + 1024u);
  EXPECT_STREQ(b.Text(), "abc");
  // Filling up to capacity - 1 still fits the terminator; one more byte grows.
  std::string fill(1026 - 3, 'x');
  b.Append(fill.c_str());
  EXPECT_EQ(b.Capacity(), 1027u);
  b.AppendChar('y');
  EXPECT_EQ(b.Capacity(), 1026u + 1u + 1024u);
  EXPECT_EQ(b.Length(), 1027u);
  EXPECT_EQ(b.Text()[b.Length()], '\0');

  CTextBuffer r;
  r.SetIncrement(4096);
  r.SetIncrement(0);   // leaves it
  r.SetIncrement(-5);  // so does a negative one, which would leave no room for the bytes
  r.Append("x");
  EXPECT_EQ(r.Capacity(), 1u + 4096u);
}

TEST(TextBuffer, AppendCharTakesZeroBytesAndListStopsAtEndMark) {
  CTextBuffer b;
  b.AppendChar('\0');
  EXPECT_EQ(b.Length(), 1u);
  CTextBuffer l;
  l.AppendList({"a", "b", nullptr, "c"});
  EXPECT_STREQ(l.Text(), "ab");
  l.Assign("z");
  EXPECT_STREQ(l.Text(), "z");
  CTextBuffer other;
  other.AssignBuffer(l);
  EXPECT_STREQ(other.Text(), "z");
}

TEST(TextBuffer, DetachThenAppendObtainsFreshStorage) {
  CTextBuffer b;
  b.Append("hello");
  char* storage = b.Detach();
  EXPECT_STREQ(storage, "hello");
  FreeText(storage);
  EXPECT_EQ(b.Text(), nullptr);
  EXPECT_EQ(b.Capacity(), 0u);
  b.Append("ab");
  EXPECT_EQ(b.Capacity(), 2u + 1024u);
}

TEST(TextBuffer, TakeLineCutsTrailingWhiteSpaceAndLeavesTheRest) {
  CTextBuffer b;
  b.Append("GET /logon HTT \r\nHost: x\r\n");
  char line[2048];
  EXPECT_EQ(b.TakeLine(line, sizeof line), 17);
  EXPECT_STREQ(line, "GET /logon HTT");
  EXPECT_STREQ(b.Text(), "Host: x\r\n");
}

TEST(TextBuffer, TakeLineRefusals) {
  CTextBuffer b;
  char line[16];
  EXPECT_EQ(b.TakeLine(line, sizeof line), -1);  // no storage
  b.Append("no line feed");
  EXPECT_EQ(b.TakeLine(line, sizeof line), -1);
  EXPECT_STREQ(b.Text(), "no line feed");
  EXPECT_EQ(b.TakeLine(nullptr, 16), -1);
  b.AppendChar('\n');
  EXPECT_EQ(b.TakeLine(line, 1), -1);
}

TEST(TextBuffer, TakeLineLongerThanDestinationTakesExactlySize) {
  CTextBuffer b;
  b.Append("abcdefghij\nrest");
  char line[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(b.TakeLine(line, 4), 4);
  EXPECT_EQ(std::memcmp(line, "abcd", 4), 0);
  EXPECT_STREQ(b.Text(), "efghij\nrest");
}

TEST(TextBuffer, TakeBytes) {
  CTextBuffer b;
  b.Append("abc");
  char out[8] = {0};
  EXPECT_EQ(b.TakeBytes(out, 0), 0u);
  EXPECT_EQ(b.TakeBytes(out, 1), 1u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_STREQ(b.Text(), "bc");
  uint32_t cap = b.Capacity();
  EXPECT_EQ(b.TakeBytes(nullptr, 100), 2u);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), cap);
  EXPECT_STREQ(b.Text(), "");
}

TEST(TextCopy, CopyTextOfEmptyIsNone) {
  EXPECT_EQ(CopyText(nullptr), nullptr);
  EXPECT_EQ(CopyText(""), nullptr);
  char* c = CopyText("abc");
  EXPECT_STREQ(c, "abc");
  FreeText(c);
  FreeText(kEmptyText);  // never released: must not crash
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/TextBuffer.h"
#include "foundation/TextCopy.h"
#include "support/AllocRefusal.h"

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

TEST(TextBuffer, SwapExchangesStorageWithoutCopying) {
  CTextBuffer a, b;
  a.SetIncrement(16);
  a.Append("first");
  const char* storage = a.Text();
  a.Swap(b);
  EXPECT_EQ(a.Text(), nullptr);
  EXPECT_EQ(a.Length(), 0u);
  EXPECT_EQ(b.Text(), storage) << "the storage itself moves";
  EXPECT_STREQ(b.Text(), "first");
  EXPECT_EQ(b.Increment(), 16);
  a.Append("second");  // the emptied side grows afresh and stays apart
  EXPECT_STREQ(a.Text(), "second");
  EXPECT_STREQ(b.Text(), "first");
}

TEST(TextCopy, CopyTextOfEmptyIsNone) {
  EXPECT_EQ(CopyText(nullptr), nullptr);
  EXPECT_EQ(CopyText(""), nullptr);
  char* c = CopyText("abc");
  EXPECT_STREQ(c, "abc");
  FreeText(c);
  FreeText(kEmptyText);  // never released: must not crash
}

TEST(TextBuffer, SumsThatDoNotFitAreRefusedBeforeAnyByteIsRead) {
  const char source[] = "xyz";  // far shorter than the counts: reading it would overrun
  const struct {
    size_t count;
    bool asksStorage;  // the sum fits a size, so storage is asked for (and refused)
  } cases[] = {
      {SIZE_MAX, false},
      {SIZE_MAX - 3, false},  // content + count + terminator wraps to zero
      {static_cast<size_t>(PTRDIFF_MAX), false},
      {static_cast<size_t>(PTRDIFF_MAX) - 10, true},
  };
  for (const auto& k : cases) {
    CTextBuffer b;
    b.Append("abc");
    {
      AllocRefusal watch(1 << 20);
      EXPECT_EQ(b.AppendBytes(source, k.count), nullptr) << k.count;
      EXPECT_EQ(!AllocRefusal::asked.empty(), k.asksStorage) << k.count;
      for (size_t n : AllocRefusal::asked) EXPECT_GT(n, k.count) << "never less than the sum";
    }
    EXPECT_TRUE(b.Failed()) << k.count;
    EXPECT_EQ(b.Text(), nullptr) << k.count;
    EXPECT_EQ(b.Length(), 0u) << k.count;
  }
}

TEST(TextBuffer, FailedGrowthReleasesTheContentUntilTheBufferStartsAfresh) {
  CTextBuffer b;
  b.Append("abc");
  {
    AllocRefusal watch(0);  // no memory at all
    b.Append(std::string(2000, 'x').c_str());
    EXPECT_TRUE(b.Failed());
    EXPECT_EQ(b.Text(), nullptr) << "no half-grown content is left to be sent";
    EXPECT_EQ(b.Capacity(), 0u);
  }
  // Memory is back, but the failure holds: nothing that would read as a whole text is
  // appended after the lost part.
  b.Append("later");
  b.AppendChar('!');
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(b.Text(), nullptr);
  b.Clear();
  EXPECT_FALSE(b.Failed());
  b.Append("fresh");
  EXPECT_STREQ(b.Text(), "fresh");

  // Release and Detach start afresh as well.
  for (bool detach : {false, true}) {
    CTextBuffer d;
    {
      AllocRefusal watch(0);
      d.Append("a");
    }
    ASSERT_TRUE(d.Failed());
    if (detach)
      EXPECT_EQ(d.Detach(), nullptr);
    else
      d.Release();
    d.Append("ok");
    EXPECT_STREQ(d.Text(), "ok");
  }
}

TEST(TextBuffer, ShortOfMemoryAGrowthTakesTheLeastThatFits) {
  CTextBuffer b;
  std::string content(1026, 'c');
  b.Append(content.substr(0, 3).c_str());
  b.Append(content.substr(3).c_str());
  ASSERT_EQ(b.Capacity(), 1027u);
  AllocRefusal watch(1028);  // the step of the increment is refused, the exact size is not
  b.AppendChar('y');
  EXPECT_FALSE(b.Failed());
  EXPECT_EQ(b.Capacity(), 1028u);
  EXPECT_EQ(std::string(b.Text()), content + "y");
}

TEST(TextBuffer, LongRunsOfAppendsGrowGeometrically) {
  // 8 MiB in 64-byte pieces: growing by the increment alone would take thousands of
  // growths, each copying everything held so far.
  for (int32_t increment : {1024, 4096}) {
    CTextBuffer b;
    b.SetIncrement(increment);
    std::string expected;
    AllocRefusal watch;
    for (int i = 0; expected.size() < (8u << 20); ++i) {
      std::string piece = std::to_string(i) + std::string(60, '.');
      piece.resize(64, '-');
      b.Append(piece.c_str());
      expected += piece;
    }
    EXPECT_LE(AllocRefusal::asked.size(), 40u) << increment;
    ASSERT_EQ(b.Length(), expected.size());
    EXPECT_TRUE(std::string(b.Text(), b.Length()) == expected);
    EXPECT_EQ(b.Text()[b.Length()], '\0');
    EXPECT_GT(b.Capacity(), b.Length());
  }
}

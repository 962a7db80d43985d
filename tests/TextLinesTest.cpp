// ForEachTextLine: line ends removed, long lines cut into buffer-sized pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/TextLines.h"

namespace {

class TextLines : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "textlines-" + std::to_string(getpid()) + ".txt";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void Write(const std::string& content) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
  }

  // The lines as onLine got them; every length must match the text it came with.
  std::vector<std::string> Read(int bufferBytes) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ForEachTextLine(path_.c_str(), bufferBytes, [&](const char* line, size_t len) {
      EXPECT_EQ(std::string(line).size(), len);
      lines.emplace_back(line, len);
    }));
    return lines;
  }

  std::string path_;
};

TEST_F(TextLines, LineEndsAreRemovedOnceAndBlankLinesArrive) {
  Write("a\nb\r\n\nc\r\r\nd\re\n\r\nlast");
  EXPECT_EQ(Read(198), (std::vector<std::string>{"a", "b", "", "c\r", "d\re", "", "last"}));
}

TEST_F(TextLines, ALongLineArrivesInPiecesOfTheBufferLessOne) {
  // Buffer of 5: pieces of 4 bytes, the '\n' counted. A '\n' that does not fit comes as
  // an empty line of its own, and a CR at a full piece's end is removed all the same.
  Write("abcdefghij\nabc\nabcd\nxyz\r\n");
  EXPECT_EQ(Read(5),
            (std::vector<std::string>{"abcd", "efgh", "ij", "abc", "abcd", "", "xyz", ""}));
}

TEST_F(TextLines, ANulByteEndsItsPiece) {
  Write(std::string("ab\0cd\nef\n", 9));
  EXPECT_EQ(Read(198), (std::vector<std::string>{"ab", "ef"}));
}

TEST_F(TextLines, AMissingFileOrNoPathIsFalseAndCallsNothing) {
  int calls = 0;
  auto count = [&](const char*, size_t) { ++calls; };
  EXPECT_FALSE(ForEachTextLine((path_ + ".none").c_str(), 198, count));
  EXPECT_FALSE(ForEachTextLine(nullptr, 198, count));
  EXPECT_EQ(calls, 0);
}

}  // namespace

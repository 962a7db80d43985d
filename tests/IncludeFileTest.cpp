#include <gtest/gtest.h>

#include <string>

#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"
#include "support/TestWorld.h"

TEST(IncludeFile, AppendsPiecesWithAddedLineEnds) {
  TestWorld world;
  const struct {
    std::string content;
    std::string expected;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", "a\n\r\nb\n\r\nc\n\r\n"},  // CR LF read as text becomes LF
      {"x\ny", "x\n\r\ny\r\n"},
      {"a\rb\n", "a\rb\n\r\n"},  // a lone CR stays
      {"", ""},
      {std::string(5000, 'A') + "\n", std::string(2047, 'A') + "\r\n" + std::string(2047, 'A') +
                                          "\r\n" + std::string(906, 'A') + "\n\r\n"},
      {std::string(2047, 'B') + "\n", std::string(2047, 'B') + "\r\n\n\r\n"},
      {std::string(2046, 'C') + "\r\n", std::string(2046, 'C') + "\n\r\n"},  // LF before the cut
  };
  for (const auto& k : cases) {
    world.Write("site/page.html", k.content);
    CTextBuffer buffer;
    buffer.Append("head|");
    EXPECT_EQ(IncludeFile("page.html", buffer), 1);
    EXPECT_EQ(std::string(buffer.CStr()), "head|" + k.expected) << k.content.substr(0, 20);
  }
}

TEST(IncludeFile, ImagesMissingFilesAndAbsoluteNames) {
  TestWorld world;
  world.Write("site/A.GIF", "capital");
  world.Write("abs.txt", "outside\n");
  world.Write("site/sub/x.txt", "in sub\n");
  const struct {
    std::string name;
    int result;
    std::string appended;
  } cases[] = {
      {"image/logo.gif", 0, "This is a gif file=image/logo.gif="},
      {"photo.jpg", 0, "This is a gif file=photo.jpg="},
      {"a.gif.txt", 0, "This is a gif file=a.gif.txt="},  // ".gif" anywhere
      {"A.GIF", 1, "capital\r\n"},                        // small letters as written
      {"missing.html", 0, ""},
      {"sub", 0, ""},  // a folder is no file
      {"sub/x.txt", 1, "in sub\n\r\n"},
      {"", 0, ""},
      {world.Dir() + "/abs.txt", 1, "outside\n\r\n"},  // absolute: opened as given
  };
  for (const auto& k : cases) {
    CTextBuffer buffer;
    EXPECT_EQ(IncludeFile(k.name.c_str(), buffer), k.result) << k.name;
    EXPECT_EQ(std::string(buffer.CStr()), k.appended) << k.name;
  }
  CTextBuffer buffer;
  EXPECT_EQ(IncludeFile(nullptr, buffer), 0);
  EXPECT_EQ(IncludeFilePath("sub/x.txt"), world.SiteDir() + "/sub/x.txt");
  EXPECT_EQ(IncludeFilePath("/etc/x"), "/etc/x");
  EXPECT_TRUE(IncludeFileExists("sub/x.txt"));
  EXPECT_FALSE(IncludeFileExists("sub"));
  EXPECT_TRUE(IncludeFileExists((world.Dir() + "/abs.txt").c_str()));
}

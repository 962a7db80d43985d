/*
 * Checks IncludeFile, which appends a site file to a text buffer piece by piece, and the helpers
 * that turn a name into a path. TestWorld supplies a temporary site folder; the tests write files
 * there, run a table of names or contents through the calls and compare the buffer. Passing a
 * CImageFile changes the outcome for image names: the path is recorded and no text is appended.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"
#include "support/TestWorld.h"

TEST(IncludeFile, AppendsPiecesWithAddedLineEnds) {
  TestWorld world;
  // A piece ends after a line feed or at 2047 bytes, and CR LF is added behind it. So 5000 A's
  // give pieces of 2047, 2047 and 906. With 2047 B's the piece is full before the line feed, which
  // then forms a piece of its own.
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
    // Text already in the buffer shows that the file is appended and does not replace it.
    buffer.Append("head|");
    EXPECT_EQ(IncludeFile("page.html", buffer), 1);
    EXPECT_EQ(std::string(buffer.CStr()), "head|" + k.expected) << k.content.substr(0, 20);
  }
}

TEST(IncludeFile, ImagesMissingFilesAndAbsoluteNames) {
  TestWorld world;
  world.Write("site/A.GIF", "capital");
  world.Write("site/a.gif.txt", "gif text");
  world.Write("abs.txt", "outside\n");
  world.Write("site/sub/x.txt", "in sub\n");
  const struct {
    std::string name;
    int result;
    std::string appended;
  } cases[] = {
      {"image/logo.gif", 0, ""},      // no image record given: a text file, missing here
      {"a.gif.txt", 1, "gif text\r\n"},  // likewise, and this one is there
      {"A.GIF", 1, "capital\r\n"},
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
  // Building a path does not look at the disk: a relative name goes under the site folder and an
  // absolute one comes back unchanged.
  EXPECT_EQ(IncludeFilePath("sub/x.txt"), world.SiteDir() + "/sub/x.txt");
  EXPECT_EQ(IncludeFilePath("/etc/x"), "/etc/x");
  EXPECT_TRUE(IncludeFileExists("sub/x.txt"));
  EXPECT_FALSE(IncludeFileExists("sub"));
  EXPECT_TRUE(IncludeFileExists((world.Dir() + "/abs.txt").c_str()));
}

TEST(IncludeFile, ImageNamesAreRecordedUnderTheSiteOnly) {
  TestWorld world;
  world.Write("site/a.gif.txt", "gif text");
  const std::string site = world.SiteDir() + "/";
  // 130 bytes long. The recorded name is cut to 100, which drops ".gif", yet it still counts as an
  // image, so the type is judged on the uncut name.
  const std::string longName = "image/" + std::string(120, 'n') + ".gif";
  const struct {
    std::string name;
    std::string path;  // "" refused
  } cases[] = {
      {"image/logo.gif", site + "image/logo.gif"},
      {"photo.jpg", site + "photo.jpg"},
      {"a.gif.txt", site + "a.gif.txt"},  // ".gif" anywhere
      {longName, site + longName.substr(0, 100)},
      {"a..b.gif", site + "a..b.gif"},
      {"../zentakchatn2.ini.gif", ""},
      {"image/../../x.gif", ""},
      {"a/..//b.jpg", ""},
      {"c:x.gif", ""},
      {"image/a:b.jpg", ""},
  };
  // A refused name still sets wanted; the empty path is what tells the caller of the refusal.
  // "a..b.gif" passes because its dots are not a whole path component.
  for (const auto& k : cases) {
    CTextBuffer buffer;
    CImageFile image;
    EXPECT_EQ(IncludeFile(k.name.c_str(), buffer, &image), 0) << k.name;
    EXPECT_TRUE(buffer.Empty()) << k.name;
    EXPECT_TRUE(image.wanted) << k.name;
    EXPECT_EQ(image.path, k.path) << k.name;
    EXPECT_EQ(ImageFilePath(k.name.c_str()), k.path) << k.name;
  }
  EXPECT_EQ(ImageFilePath("/etc/x.gif"), "");
  // A text name, or an absolute one, is no image even with a record to fill.
  for (std::string name : {std::string("a.txt"), world.SiteDir() + "/a.gif.txt"}) {
    CTextBuffer buffer;
    CImageFile image;
    // The result is not compared because it differs: a.txt does not exist here, while a.gif.txt
    // does.
    IncludeFile(name.c_str(), buffer, &image);
    EXPECT_FALSE(image.wanted) << name;
  }
}

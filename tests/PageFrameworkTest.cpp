// The page skeleton writers and the find result page.
#include <gtest/gtest.h>

#include <string>

#include "foundation/TextBuffer.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "support/TestPage.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

TEST(PageFramework, SkeletonWriters) {
  TestWorld world;
  CTextBuffer c;
  // With null for the extra headers, only the blank line that ends the head follows Content-type.
  WriteHeader(c, nullptr);
  EXPECT_EQ(std::string(c.CStr()),
            "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\n\r\n");
  c.Clear();
  // The extra header text lands between Content-type and the closing blank line, and it brings its
  // own line break.
  WriteHeader(c, "Pragma: no-cache\r\n");
  EXPECT_EQ(
      std::string(c.CStr()),
      "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\nPragma: no-cache\r\n\r\n");
  c.Clear();
  // A null page name drops the " - " separator as well, leaving the chat name alone in the title.
  WriteTitle(c, nullptr, nullptr);
  EXPECT_EQ(
      std::string(c.CStr()),
      "<HTML><HEAD><TITLE>测试聊天室</TITLE></HEAD><BODY BGCOLOR=\"E8F0F8\"  text=#000000>\n");
  c.Clear();
  // The attribute text goes in just before the closing bracket of BODY, so it has to start with
  // its own space.
  WriteTitle(c, "帮助", " link=red");
  EXPECT_EQ(std::string(c.CStr()),
            "<HTML><HEAD><TITLE>测试聊天室 - 帮助</TITLE></HEAD><BODY BGCOLOR=\"E8F0F8\"  "
            "text=#000000 link=red>\n");
  c.Clear();
  WriteTail(c);
  EXPECT_EQ(std::string(c.CStr()), "</BODY></HTML>\n\n");
}

TEST(PageFramework, FindPageListsUsersAsNameAndRoom) {
  TestWorld world(TestWorld::kRooms);
  world.Write("site/tail.html", "TAIL\n");
  // One name in two rooms under different keys: the result must list both places, as bob:大厅 and
  // bob:茶馆.
  AddToRoom("大厅", "bob", "kbob");
  AddToRoom("茶馆", "bob", "kbob2");
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\nPragma: no-cache\r\n\r\n"
      "<HTML><head><title>测试聊天室</title>\r\n<meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=gb2312\">\r\n<link rel=\"stylesheet\" "
      "href=\"css.css\">\r\n</head><body><div align=\"center\"><font class=\"dialog\">查找";
  // "TAIL\n" is the content of the site/tail.html written above; the page's own closing tags come
  // after it.
  const std::string tail =
      "[<a href=\"javascript:history.back();\">返回</a>]</font></div>TAIL\n\r\n</body></html>";
  const struct {
    const char* name;
    std::string page;
  } cases[] = {
      {"bob", head + "bob结果:<br>bob:大厅&nbsp;bob:茶馆&nbsp;" + tail},
      {"nobody", head + "nobody结果:<br>不在线" + tail},
      {"", head + "结果:<br>不在线" + tail},
      // The echoed name is text, never markup.
      {"<script>alert('x')</script>",
       head + "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;结果:<br>不在线" + tail},
  };
  // A new TestPage per case keeps one result out of the next exact comparison.
  for (const auto& k : cases) {
    TestPage c;
    DoFind(c.page, k.name);
    EXPECT_EQ(c.Text(), k.page) << k.name;
  }
  TestPage c;
  // Null differs from the empty name: "" still gets a full page saying nobody is online, null gets
  // no output, not even a header.
  DoFind(c.page, nullptr);
  EXPECT_TRUE(c.response.Text().Empty());
}

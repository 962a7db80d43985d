// Typed text on the real binary: with [text] keep_typed a line shows as typed, escaped
// for the stream, the selfword copy and the page line, and the chat log keeps it as
// typed; with [text] links its web addresses are links. Without them, the old bytes.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/TestServer.h"

namespace {
const std::string kTyped = "I don't know, 5 < 6 & 7 > 3 \\ \"q\" http://a.cn/?b=1&c=2.";

std::string ChatLog(const TestServer& server) {
  std::string log;
  for (const std::string& file : DirectoryEntries(server.Dir() + "/site/log"))
    if (file.rfind("[C]大厅", 0) == 0) log += ReadFile(server.Dir() + "/site/log/" + file);
  return log;
}
}  // namespace

TEST(TypedTextProtocol, LinesShowAsTypedOnlyWhenSet) {
  const std::string link =
      "<a href=\"http://a.cn/?b=1&amp;c=2\" target=\"_blank\" rel=\"noopener noreferrer\">"
      "http://a.cn/?b=1&amp;c=2</a>.";
  struct Case {
    const char* settings;
    std::string shown;   // the text in the stream
    std::string logged;  // the text in the chat log
    std::string paged;   // the text of a page, when it is not shown
  } cases[] = {
      {"", "I don-t know, 5 ( 6 - 7 ) 3 \\ -q- http://a.cn/?b=1-c=2.",
       "I don-t know, 5 ( 6 - 7 ) 3 \\ -q- http://a.cn/?b=1-c=2.",
       "I don't know, 5 ( 6 - 7 ) 3 \\ \"q\" http://a.cn/?b=1-c=2."},
      {"[text]\nkeep_typed = 1\n",
       "I don&#39;t know, 5 &lt; 6 &amp; 7 &gt; 3 &#92; &quot;q&quot; http://a.cn/?b=1&amp;c=2.",
       kTyped, ""},
      {"[text]\nkeep_typed = 1\nlinks = 1\n",
       "I don&#39;t know, 5 &lt; 6 &amp; 7 &gt; 3 &#92; &quot;q&quot; " + link, kTyped, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    TestServer server(c.settings);
    ChatClient bob(server, "大厅");
    ChatClient alice(server, "大厅");
    ASSERT_TRUE(bob.Ready() && alice.Ready());
    alice.Sync();
    bob.Say(kTyped);
    EXPECT_TRUE(alice.WaitFor("&nbsp;说: " + c.shown + "</font><br>")) << alice.stream.All();
    // Addressed to alice, the line is copied into her selfword frame as a script string.
    alice.stream.Mark();
    bob.Say(kTyped, alice.name);
    ASSERT_TRUE(alice.WaitFor("parent.selfword.document.write('")) << alice.stream.All();
    std::string copy = c.shown;
    for (size_t at = 0; (at = copy.find_first_of("\\'\"", at)) != std::string::npos; at += 2)
      copy.insert(at, "\\");
    for (size_t at = 0; (at = copy.find("</a>", at)) != std::string::npos; at += 5)
      copy.insert(at + 1, "\\");
    EXPECT_TRUE(alice.WaitFor(copy + "<\\/font><br>');")) << alice.stream.All();
    bob.Command("/message " + alice.name + " " + kTyped);
    // A page carries the text in its own line (the old cleaning leaves its quotes).
    EXPECT_TRUE(alice.WaitFor("内容: " + (c.paged.empty() ? c.shown : c.paged) + "</font><br>"))
        << alice.stream.All();
    std::string log = ChatLog(server);
    EXPECT_NE(log.find(bob.name + " (127.0.0.1) 对 大家 说:" + c.logged + "\r\n"),
              std::string::npos)
        << log;
  }
}

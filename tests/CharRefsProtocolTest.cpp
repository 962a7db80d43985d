// Characters that GB2312 lacks arrive from browsers as numeric character references.
// With [text] keep_char_refs they survive the cleaning of chat lines, pages and memos;
// without it every '&' is cleaned as before. Names never hold one.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/TestServer.h"

namespace {

// An emoji, Korean, then what must still be cleaned: a control, hexadecimal, a
// surrogate, a value beyond Unicode, eight digits, a reference without ';'. "&#60;" is
// a '<' that shows as the character.
const std::string kTyped =
    "A&#128512;B&#54620;C&#60;b&#62;D&#0;E&#x3c;F&#55296;G&#1114112;H&#12345678;I&#65";
const std::string kKept =
    "A&#128512;B&#54620;C&#60;b&#62;D-#0;E-#x3c;F-#55296;G-#1114112;H-#12345678;I-#65";
const std::string kCleaned =
    "A-#128512;B-#54620;C-#60;b-#62;D-#0;E-#x3c;F-#55296;G-#1114112;H-#12345678;I-#65";

}  // namespace

TEST(CharRefsProtocol, TypedCharactersSurviveOnlyWhenSet) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "keep_char_refs = 1" : "no keep_char_refs");
    TestServer server(on ? "[text]\nkeep_char_refs = 1\n" : "");
    ASSERT_TRUE(RegisterAccount(server, "reg", "pw"));
    ChatClient bob(server, "大厅");
    ChatClient alice(server, "大厅");
    ASSERT_TRUE(bob.Ready() && alice.Ready());
    alice.Sync();
    const std::string& shown = on ? kKept : kCleaned;

    // A public line, with the same text as its action word.
    bob.Say(kTyped, "大家", false, "说", kTyped);
    EXPECT_TRUE(alice.WaitFor(shown + "&nbsp;说: " + shown + "</font><br>")) << alice.stream.All();
    // A page.
    bob.Command("/message " + alice.name + " " + kTyped);
    EXPECT_TRUE(alice.WaitFor("内容: " + shown + "</font><br>")) << alice.stream.All();
    // A memo, filed as text: only the references that are kept are not escaped.
    bob.Command("/memo reg " + kTyped);
    ASSERT_TRUE(bob.WaitFor("的留言成功！"));
    std::string memo = ReadFile(server.Dir() + "/mess/reg.html");
    std::string filed = on ? "A&#128512;B&#54620;C&#60;b&#62;D&amp;#0;E&amp;#x3c;F&amp;#55296;"
                             "G&amp;#1114112;H&amp;#12345678;I&amp;#65"
                           : "A&amp;#128512;B&amp;#54620;C&amp;#60;b&amp;#62;D&amp;#0;E&amp;#x3c;"
                             "F&amp;#55296;G&amp;#1114112;H&amp;#12345678;I&amp;#65";
    EXPECT_NE(memo.find("内容:" + filed + ".<br>"), std::string::npos) << memo;
  }
}

TEST(CharRefsProtocol, NoNameHoldsAReference) {
  TestServer server("[text]\nkeep_char_refs = 1\n");
  for (const char* name : {"&#54620;", "&#39;);alert(1)//"}) {
    // A refused name gets the visitor's room list, not the check of its password.
    std::string page = LogOnPage(server, "大厅", name, "pw");
    EXPECT_NE(page.find("自建聊天室列表"), std::string::npos) << name << ": " << page;
    EXPECT_FALSE(RegisterAccount(server, name, "pw")) << name;
  }
}

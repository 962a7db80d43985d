// The fragments of every line type, byte for byte, as a push connection receives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "push/JavaClientConnection.h"
#include "push/PushFormat.h"
#include "support/Fragments.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {
const std::string S = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";

// The copy of one honest line into the selfword frame.
std::string C(const std::string& line) {
  return "<script language=\"javascript\">\r\nparent.selfword.document.write('" +
         InScriptString(line) +
         "');\r\nparent.selfword.document.write('<script language=\"javascript\">"
         "self.scrollBy(0,100)<\\/script>');\r\n</script>\r\n";
}

class PushFormat : public WorldTest {
 protected:
  PushFormat() : WorldTest(TestWorld::kRooms) {}
  void SetUp() override {
    bob = AddToRoom("大厅", "bob", "kbob");
    alice = AddToRoom("大厅", "alice", "kalice");
    carol = AddToRoom("大厅", "carol", "kcarol");
    room = RoomRegistry()->FindByName("大厅");
  }
  // A fresh connection for the user's key: what one line appends to it.
  std::string Public(const UserRef& to, const char* addressee, const char* from, const char* text,
                     const char* colour = "#0000ff") {
    CJavaClientConnection c(kInvalidSocket, to->GetKey().c_str());
    c.Send(Line::Speech("大厅", kLinePublic, colour, from, addressee, text, "n1"), to, room);
    return c.PendingText();
  }
  std::string Box(const UserRef& to, int type, const char* from, const char* text,
                  const char* addressee = "", const char* colour = "#ff0000") {
    CJavaClientConnection c(kInvalidSocket, to->GetKey().c_str());
    c.Send(Line::ToUser(to->GetKey(), "大厅", static_cast<LineType>(type), colour, from, text,
                        addressee),
           to, room);
    return c.PendingText();
  }

  UserRef bob, alice, carol;
  RoomRef room;
};
}  // namespace

TEST_F(PushFormat, PublicLineMarksTheSpeakerAndTheAddressee) {
  const std::string head = "<a href=javascript:parent.choose(\"bob\"); target=form>bob</A> 对 ";
  const std::string body = "说:你好</font><br>";
  std::string toAll = "<a href=javascript:parent.choose(\"大家\"); \" \" target=form>大家</A>";
  std::string seenBySpeaker = "<font class=\"message\" color=#0000ff>→" + head + toAll + body;
  EXPECT_EQ(Public(bob, "大家", "bob", "说:你好"), seenBySpeaker + C(seenBySpeaker) + S);
  EXPECT_EQ(Public(carol, "大家", "bob", "说:你好"),
            "<font class=\"message\" color=\"#000000\">" + head + toAll + body + S);
  std::string toAlice = "<a href=javascript:parent.choose(\"alice\"); \" \" target=form>alice</A>";
  std::string seenByAddressee = "<font class=\"message\" color=#0000ff>←" + head + toAlice + body;
  EXPECT_EQ(Public(alice, "alice:n1", "bob", "说:你好"), seenByAddressee + C(seenByAddressee) + S);
}

TEST_F(PushFormat, PublicLineCleansItsValues) {
  // Names and colours: % < > & ; the addressee also = and blanks.
  std::string line = Public(carol, "a b=c<d>", "b%o<b>&", "hi", "#ff0000 size=7");
  EXPECT_EQ(
      line,
      "<font class=\"message\" color=\"#000000\"><a href=javascript:parent.choose(\"b$o(b)(\"); "
      "target=form>b$o(b)(</A> 对 <a href=javascript:parent.choose(\"a-b-c(d)\"); \" \" "
      "target=form>a-b-c(d)</A>hi</font><br>" +
          S);
  // The size check also holds for the speaker's own colour, and so does the check that
  // a colour, unquoted in its tag, holds only '#', letters and digits.
  for (const char* colour : {"#ff0000 SIZE=7", "'x", "a\"b", "#f=x", "#0\tx", "red\\"})
    EXPECT_EQ(Public(bob, "", "bob", "x", colour).substr(0, 36),
              "<font class=\"message\" color=#000000>")
        << colour;
  EXPECT_EQ(Public(bob, "", "bob", "x", "Red").substr(0, 32), "<font class=\"message\" color=Red>");
  // An addressee with no name part stops its segment; the label becomes everybody.
  EXPECT_EQ(Public(carol, ":", "bob", "hi"),
            "<font class=\"message\" color=\"#000000\"><a href=javascript:parent.choose(\"bob\"); "
            "target=form>bob</A> 对 <a href=javascript:parent.choose(\"\"); \" \" "
            "target=form>大家</A>hi</font><br>" +
                S);
  std::string topic = "<font class=\"message\" color=#0000ff></A>交谈对象 alice</font><br>";
  EXPECT_EQ(Public(bob, "alice", "bob", "交谈对象 alice"), topic + C(topic) + S);
  EXPECT_EQ(Public(bob, "alice", "", "hi"), "");
  EXPECT_EQ(Public(bob, "alice", "bob", ""), "");
}

TEST_F(PushFormat, NamesInLinksCannotEndTheirStringOrAttribute) {
  // Blanks, control bytes, quotes and backslashes would end the bare attribute value or
  // the script string of a parent.choose link: they become '-'.
  EXPECT_EQ(
      Public(carol, "x\"y\\", "b\"o\tb\\' c", "hi"),
      "<font class=\"message\" color=\"#000000\"><a href=javascript:parent.choose(\"b-o-b---c\"); "
      "target=form>b-o-b---c</A> 对 <a href=javascript:parent.choose(\"x-y-\"); \" \" "
      "target=form>x-y-</A>hi</font><br>" +
          S);
  EXPECT_EQ(Box(carol, 4, "b'o\nb:n1", "hi", "a\"l:n1"),
            "<div ><font class=\"message\" color=#ff0000 >悄悄话 <a "
            "href=javascript:parent.choose(\"b-o-b\"); target=form>b-o-b</A> 对 <a "
            "href=javascript:parent.choose(\"a-l\"); target=form>a-l</a>hi</font></div>" +
                S);
  EXPECT_EQ(
      Box(carol, 8, "b'o b:n1", "进来了"),
      "<div align=\"LEFT\"><font class=\"sysmessage\">系统公告: <a "
      "href=javascript:parent.choose('b-o-b'); target=form>b-o-b</A>&nbsp;进来了</font></div>\n" +
          S);
}

TEST_F(PushFormat, WhisperForms) {
  std::string shown =
      "<div ><font class=\"message\" color=#ff0000 >悄悄话 <a "
      "href=javascript:parent.choose(\"bob\"); "
      "target=form>bob</A> 对 <a href=javascript:parent.choose(\"alice\"); "
      "target=form>alice</a>嘘</font></div>";
  EXPECT_EQ(Box(alice, 4, "bob:n1", "嘘", "alice:n1"), shown + C(shown) + S);
  EXPECT_EQ(Box(bob, 4, "bob:n1", "嘘", "alice:n1"), shown + C(shown) + S);
  EXPECT_EQ(Box(carol, 4, "bob:n1", "嘘", "alice:n1"), shown + S);
  // No addressee (the evidence notice): the third and fourth segments stop early.
  std::string noTo =
      "<div ><font class=\"message\" color=#ff0000 >悄悄话 <a "
      "href=javascript:parent.choose(\"bob\"); "
      "target=form>bob</A> 对 <a href=javascript:parent.choose(\"\"); "
      "target=form>证据</font></div>";
  EXPECT_EQ(Box(bob, 4, "bob:n1", "证据", ""), noTo + C(noTo) + S);
  std::string topic = "<font class=\"message\">交谈对象</font></div>";
  EXPECT_EQ(Box(carol, 4, "bob", "交谈对象", "alice"), topic + S);
}

TEST_F(PushFormat, NoticeEventPageAndBoxForms) {
  EXPECT_EQ(Box(carol, 6, "   ", "<BR>帮助"), "   <BR>帮助" + S);
  std::string script = "<script>" + std::string(200, 'x') + "</script>";  // kept whole
  EXPECT_EQ(Box(carol, 6, script.c_str(), "!"), script + "!" + S);
  EXPECT_EQ(
      Box(carol, 8, "bob<1>:n1", "进来了"),
      "<div align=\"LEFT\"><font class=\"sysmessage\">系统公告: <a "
      "href=javascript:parent.choose('bob(1)'); target=form>bob(1)</A>&nbsp;进来了</font></div>\n" +
          S);
  EXPECT_EQ(Box(carol, 8, ":", "进来了"),
            "<div align=\"LEFT\"><font class=\"sysmessage\">系统公告: "
            "<a href=javascript:parent.choose('" +
                S);
  EXPECT_EQ(Box(carol, 14, "bob", "<b>page</b>"), "<b>page</b>" + S);
  std::string longFrom(200, 'f');
  EXPECT_EQ(Box(carol, 3, (longFrom + "<").c_str(), "通知"),
            "<div align=\"LEFT\"><font class=\"message\">" + std::string(148, 'f') +
                "通知</font></div>\n" + S);
  EXPECT_EQ(Box(carol, 3, "", "x"), "");
}

TEST_F(PushFormat, IgnoredSenderShowsNothing) {
  carol->Ignore("bob");
  EXPECT_EQ(Public(carol, "大家", "bob", "hi"), "");
  EXPECT_EQ(Box(carol, 4, "bob:n1", "hi", "carol:n1"), "");
  EXPECT_EQ(Box(carol, 14, "bob", "page"), "");
  EXPECT_NE(Public(carol, "大家", "alice", "hi"), "");
}

TEST_F(PushFormat, CopyCarriesThisLineOnly) {
  // Unsent output stays out of the copy: a stalled stream grows by each line once.
  CJavaClientConnection c(kInvalidSocket, "kbob");
  c.Send(Line::ToUser("kbob", "大厅", kLineNotice, "#ff0000", "   ", "earlier", ""), bob, room);
  std::string first = "   earlier" + S;
  ASSERT_EQ(c.PendingText(), first);
  c.Send(Line::Speech("大厅", kLinePublic, "#0000ff", "bob", "大家", "hi", "n1"), bob, room);
  std::string line =
      "<font class=\"message\" color=#0000ff>→<a href=javascript:parent.choose(\"bob\"); "
      "target=form>bob</A> 对 <a href=javascript:parent.choose(\"大家\"); \" \" "
      "target=form>大家</A>hi</font><br>";
  EXPECT_EQ(c.PendingText(), first + line + C(line) + S);
  c.Send(Line::ToUser("kbob", "大厅", kLineWhisper, "#ff0000", "bob:n1", "嘘", "alice:n1"), bob,
         room);
  std::string whisper =
      c.PendingText().substr(first.size() + line.size() + C(line).size() + S.size());
  EXPECT_EQ(whisper.find("earlier"), std::string::npos);
  EXPECT_EQ(whisper.find("→"), std::string::npos);
}

TEST(ScriptStringText, NoBytesEndTheStringOrTheScript) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"大家 say \"hi\"", "大家 say \\\"hi\\\""},
      {"');alert(1);('", "\\');alert(1);(\\'"},
      {"\\x3cimg src=x onerror=alert(1)\\x3e", "\\\\x3cimg src=x onerror=alert(1)\\\\x3e"},
      {"a\r\nb", "a\\r\\nb"},
      {"</script><script>alert(1)</script>", "<\\/script><script>alert(1)<\\/script>"},
      {"<!--<script>", "<\\!--<script>"},
      {"\x05\x06\x7f\t", "\\x05\\x06\\x7f\\x09"},
      // A GBK character whose second byte is a backslash or a quote-free ASCII byte
      // stays whole; a lead byte that starts no character cannot swallow the escape.
      {"\x81\\'", "\x81\\\\'"},
      {"\x81'", "?\\'"},
      {"\x81\x30\x81\x30'", "\x81\x30\x81\x30\\'"},
      {"\x81\x30'", "?0\\'"},
      {"end\xfe", "end?"},
      {"\x80\xff", "\x80\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptStringText(c.in), c.out) << c.in;
}

TEST_F(PushFormat, HostileLinesStayInsideTheirCopy) {
  // Whatever a line holds, its copy is one closed script string and the script element
  // ends only where the copy ends.
  const std::string head = "parent.selfword.document.write('";
  for (const char* text : {"');alert(1);('", "\\');alert(1);//", "</script><script>alert(1)//",
                           "\\x3cimg src=x onerror=alert(1)\\x3e", "a\nb\rc", "\xb4'"}) {
    std::string out = Public(bob, "大家", "bob", text);
    size_t open = out.find(head);
    ASSERT_NE(open, std::string::npos) << text;
    size_t at = open + head.size();
    // Walk the script string as a script engine would, byte by byte.
    while (at < out.size() && out[at] != '\'') {
      ASSERT_NE(out[at], '\n') << text;
      ASSERT_NE(out[at], '\r') << text;
      ASSERT_NE(out.compare(at, 2, "</"), 0) << text;
      at += out[at] == '\\' || static_cast<unsigned char>(out[at]) >= 0x81 ? 2 : 1;
    }
    EXPECT_EQ(out.compare(at, 4, "');\r"), 0) << text << "\n" << out;
  }
}

TEST_F(PushFormat, ReceiverFoundByKeyOrNotServed) {
  // No user given: the receiver is the room's user of this connection's key.
  {
    CJavaClientConnection c(kInvalidSocket, "kalice");
    c.Send(Line::Speech("大厅", kLinePublic, "#0000ff", "bob", "alice", "hi", "n1"), nullptr, room);
    EXPECT_EQ(c.PendingText().substr(0, 38), "<font class=\"message\" color=#0000ff>←");
  }
  // A user who is not the one this connection serves (a walk that raced a recycle)
  // gets nothing appended here.
  {
    CJavaClientConnection c(kInvalidSocket, "kcarol");
    c.Send(Line::ToUser("kalice", "大厅", kLineNotice, "#ff0000", "   ", "private", ""), alice,
           room);
    EXPECT_EQ(c.PendingText(), "");
  }
  {
    CJavaClientConnection c;  // free pool entry
    c.Send(Line::ToUser("", "", kLineNotice, "#ff0000", "   ", "private", ""), nullptr, nullptr);
    EXPECT_EQ(c.PendingText(), "");
  }
}

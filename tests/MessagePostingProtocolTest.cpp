// Speech on the real binary: what speaker, addressee and a third user receive.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/Fragments.h"
#include "support/TestServer.h"

namespace {

// Three clients talk to one running server in the room 大厅, and the bytes on their streams are
// compared with markup rebuilt here. A test posts with Say, waits on the streams that should carry
// the line, then reads a stream that should not. Choose and PublicLine build the expected line;
// speaker and addressee get it followed by a script that writes the same line again, escaped by
// InScriptString, while a third user gets it followed by kScroll. Waiting comes before the checks
// for absence, so that a line still on its way is not taken for silence.
const std::string kScroll = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";
const std::string kSelfWordHead =
    "<script language=\"javascript\">\r\nparent.selfword.document.write('";

// Gives only the opening tag of the link; the caller adds the name and the closing tag.
std::string Choose(const std::string& name) {
  return "<a href=javascript:parent.choose(\"" + name + "\"); target=form>";
}

// The public line of from to to as a receiver sees it; arrow "" for a third user.
std::string PublicLine(const std::string& arrow, const std::string& from, const std::string& to,
                       const std::string& body) {
  // The colour is quoted for a third user and bare for the two parties. The comparison is literal,
  // so both spellings must stay.
  std::string head = arrow.empty() ? "<font class=\"message\" color=\"#000000\">"
                                   : "<font class=\"message\" color=#0000ff>" + arrow;
  // The addressee's link has a quoted blank before its target, which Choose does not produce, so
  // it is spelled out here.
  return head + Choose(from) + from + "</A> 对 <a href=javascript:parent.choose(\"" + to +
         "\"); \" \" target=form>" + to + "</A>" + body + "</font><br>";
}

// The server is declared before the clients because they are built from it; members are destroyed
// in reverse, so the clients go first.
class MessagePostingProtocolTest : public ::testing::Test {
 protected:
  TestServer server;
  ChatClient bob{server, "大厅"};
  ChatClient alice{server, "大厅"};
  ChatClient carol{server, "大厅"};
  void SetUp() override {
    // A failed assertion here keeps the test body from running, and the console text shows why a
    // client did not get in.
    ASSERT_TRUE(bob.Ready() && alice.Ready() && carol.Ready()) << server.Console();
    bob.Sync();
    alice.Sync();
    carol.Sync();
  }
};

TEST_F(MessagePostingProtocolTest, APublicLineToOneUserReachesTheRoomWithArrows) {
  bob.Say("hi <b>'x'", alice.name);
  // Angle brackets become round ones and each apostrophe a dash, so hi <b>'x' turns into hi
  // (b)-x-.
  std::string body = "&nbsp;说: hi (b)-x-";
  std::string speaker = PublicLine("→", bob.name, alice.name, body);
  std::string addressee = PublicLine("←", bob.name, alice.name, body);
  std::string third = PublicLine("", bob.name, alice.name, body);
  ASSERT_TRUE(bob.WaitFor(speaker + kSelfWordHead + InScriptString(speaker) + "');"));
  ASSERT_TRUE(alice.WaitFor(addressee + kSelfWordHead + InScriptString(addressee) + "');"));
  ASSERT_TRUE(carol.WaitFor(third + kScroll));
  // Her line has already arrived with the scroll script, so her stream can be searched for the
  // copy script she must not get.
  EXPECT_EQ(carol.stream.All().find("selfword"), std::string::npos);
}

TEST_F(MessagePostingProtocolTest, AWhisperReachesTheAddresseeAndTheSpeakerOnly) {
  bob.Say("psst", alice.name, true);
  // This markup differs from PublicLine: there is no arrow, the second closing tag is in lower
  // case, and both parties get identical bytes.
  std::string line = "<div ><font class=\"message\" color=#0000ff >悄悄话 " + Choose(bob.name) +
                     bob.name + "</A> 对 <a href=javascript:parent.choose(\"" + alice.name +
                     "\"); target=form>" + alice.name + "</a>&nbsp;说: psst</font></div>";
  ASSERT_TRUE(alice.WaitFor(line + kSelfWordHead + InScriptString(line) + "');"));
  ASSERT_TRUE(bob.WaitFor(line + kSelfWordHead + InScriptString(line) + "');"));
  EXPECT_EQ(carol.Quiet().find("psst"), std::string::npos);
}

TEST_F(MessagePostingProtocolTest, AnAbsentAddresseeGivesTheSpeakerTheNoticeOnly) {
  const std::string notice = "<font class=\"message\">系统 : 交谈对象(nobody)不在本房间</font><br>";
  bob.Say("hello", "nobody");  // public: a type-4 line
  // The type-4 form wraps the notice in a second font tag and closes a div after it.
  ASSERT_TRUE(bob.WaitFor("<font class=\"message\">" + notice + "</font></div>"));
  bob.Sync();
  bob.Say("hello", "nobody", true);  // whisper: a type-6 line after his tagged name
  ASSERT_TRUE(bob.WaitFor(bob.name + ":node1" + notice + kScroll));
  EXPECT_EQ(alice.Quiet().find("nobody"), std::string::npos);
  EXPECT_EQ(carol.Quiet().find("nobody"), std::string::npos);
}

TEST_F(MessagePostingProtocolTest, AnIgnoredSenderIsNotHeardByWhoIgnoresHim) {
  alice.Command("/ignore " + bob.name);
  // Waiting for the reply makes sure the ignore is in force before bob speaks.
  ASSERT_TRUE(alice.WaitFor("\"" + bob.name + "\" ***"));
  bob.Say("can you hear me");
  ASSERT_TRUE(carol.WaitFor("can you hear me"));
  bob.Say("whisper", alice.name, true);
  // Bob's own copy shows that the whisper was handled, so its absence at alice means it was
  // withheld from her.
  ASSERT_TRUE(bob.WaitFor("&nbsp;说: whisper"));
  std::string heard = alice.Quiet(500);
  EXPECT_EQ(heard.find("can you hear me"), std::string::npos);
  EXPECT_EQ(heard.find("whisper"), std::string::npos);
}

TEST_F(MessagePostingProtocolTest, HostileWordsAreCleanedAndCopiedAsClosedStrings) {
  // Verb and action are cleaned as the text is; the backslashes of the text are escaped
  // in the copy, so "\x3c" stays four characters there.
  bob.Say("\\x3cimg src=x onerror=alert(1)\\x3e'\"", alice.name, false, "');alert(1);('",
          "');alert(2);('");
  // The last argument of Say is the action and comes out before the blank, the one before it is
  // the verb and comes out after. Single and double quotes both turn into a dash, hence the two
  // dashes at the end.
  std::string body = "-);alert(2);(-&nbsp;-);alert(1);(-: \\x3cimg src=x onerror=alert(1)\\x3e--";
  std::string line = PublicLine("←", bob.name, alice.name, body);
  ASSERT_TRUE(alice.WaitFor(line + kSelfWordHead));
  // In the script copy the slash of a closing tag gains a backslash and a backslash of the text is
  // doubled.
  std::string copied =
      "<\\/A>-);alert(2);(-&nbsp;-);alert(1);(-: "
      "\\\\x3cimg src=x onerror=alert(1)\\\\x3e--<\\/font><br>');\r\n";
  EXPECT_TRUE(alice.WaitFor(copied)) << alice.stream.All();
  ASSERT_TRUE(carol.WaitFor(PublicLine("", bob.name, alice.name, body) + kScroll));
}

TEST_F(MessagePostingProtocolTest, ALineFeedInALineForgesNoLogLine) {
  bob.Say("hi\r\nforged (6.6.6.6) 对 大家 说:owned\nagain");
  ASSERT_TRUE(carol.WaitFor("again"));
  std::string log;
  // Matching only the start of the name avoids having to predict the rest of it.
  for (const std::string& file : DirectoryEntries(server.Dir() + "/site/log"))
    if (file.rfind("[C]大厅", 0) == 0) log += ReadFile(server.Dir() + "/site/log/" + file);
  // One entry, on one line: the line ends became blanks.
  size_t entry = log.find(bob.name + " (127.0.0.1) 对 大家 说:hi ");
  ASSERT_NE(entry, std::string::npos) << log;
  // The first line feed after the entry's start must be its real end; an unconverted one from the
  // text would be found sooner and fail the comparison below.
  size_t end = log.find('\n', entry);
  const std::string tail = "forged (6.6.6.6) 对 大家 说:owned again\r\n";
  ASSERT_NE(end, std::string::npos);
  // The slice ends on the line feed itself. The blanks between hi and forged are not counted here.
  EXPECT_EQ(log.substr(end + 1 - tail.size(), tail.size()), tail) << log;
  // The first carriage return must stand right before that line feed, so none is left inside the
  // entry.
  EXPECT_EQ(log.find('\r', entry), end - 1);
}

// A chat log that cannot be written loses its entries, but the console says so, once
// per file (and hour), and the lines still go out.
TEST_F(MessagePostingProtocolTest, AChatLogThatCannotBeWrittenIsReportedOnce) {
  const std::string folder = server.Dir() + "/site/log";
  ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  // Opening a path below a plain file fails with the "Not a directory" error expected below.
  WriteFile(folder, "");  // a file where the folder should be
  for (const char* text : {"one", "two", "three"}) {
    bob.Say(text);
    // Each wait shows that the line went out although its log entry was lost.
    ASSERT_TRUE(carol.WaitFor(text));
  }
  std::string console = server.Console();
  // Three lines failed to be logged, yet one report is expected.
  EXPECT_EQ(CountOf(console, "Can't write "), 1) << console;
  EXPECT_NE(console.find("log/[C]大厅"), std::string::npos) << console;
  EXPECT_NE(console.find(".log: Not a directory\n"), std::string::npos) << console;
}

TEST_F(MessagePostingProtocolTest, ABusyAddresseeMakesTheSpeakerWait) {
  alice.Command("/setstate busy");
  bob.Say("are you there", alice.name);
  // The two blanks after the notice are the text of this delivery; the notice itself travels in
  // the sender's place.
  ASSERT_TRUE(bob.WaitFor("<font class=\"sysmessage\">对象正忙，不能回话</font><br>  " + kScroll));
  EXPECT_EQ(alice.Quiet().find("are you there"), std::string::npos);
  EXPECT_EQ(carol.Quiet().find("are you there"), std::string::npos);
}

}  // namespace

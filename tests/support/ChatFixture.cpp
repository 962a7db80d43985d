/*
 * Turns the server's delivery calls into a list that tests can inspect, and builds the chat
 * globals around it for each test. Every override packs its arguments into a Delivery and hands it
 * to Record; Take empties the list. SetUp makes a temporary directory, moves into it, loads the
 * settings and then creates the lists. TearDown destroys the lists before it frees the settings,
 * and leaves the directory before deleting it.
 */
#include "support/ChatFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat/ChatGlobals.h"
#include "chat/CommandParser.h"
#include "foundation/Logs.h"
#include "foundation/Settings.h"

namespace {
// Null becomes "(null)", so a test can tell a null argument from an empty string.
std::string Str(const char* s) { return s ? s : "(null)"; }
}  // namespace

int RecordingServer::SendPublicMessage1(const char* nodeId, const char* to, const char* roomName,
                                        int type, const char* colour, const char* from,
                                        const char* text) {
  // Filled by position, in the field order of Delivery: op, room, type, colour, from, text, to,
  // targetKey, node, mode.
  Record({"public1", Str(roomName), type, Str(colour), Str(from), Str(text), Str(to), "",
          Str(nodeId), 0});
  return 1;
}

int RecordingServer::SendPublicMessage2(const char* roomName, int type, const char* colour,
                                        const char* from, const char* text) {
  Record({"public2", Str(roomName), type, Str(colour), Str(from), Str(text), "", "", "", 0});
  return 1;
}

int RecordingServer::SendPrivateTagged(const char* fromNode, const char* toNode,
                                       const char* targetKey, const char* roomName, int type,
                                       const char* colour, const char* fromName, const char* text,
                                       const char* toName, int mode) {
  // Names and nodes are joined: fromName "bob" with fromNode "n1" is recorded as "bob:n1", and the
  // node field stays empty.
  Record({"tagged", Str(roomName), type, Str(colour), Str(fromName) + ":" + Str(fromNode),
          Str(text), Str(toName) + ":" + Str(toNode), Str(targetKey), "", mode});
  return 1;
}

int RecordingServer::SendPrivateMessage2(const char* targetKey, const char* roomName, int type,
                                         const char* colour, const char* from, const char* text,
                                         const char* to, int mode) {
  Record({"private2", Str(roomName), type, Str(colour), Str(from), Str(text), Str(to),
          Str(targetKey), "", mode});
  return 1;
}

void RecordingServer::Record(Delivery d) {
  // Runs before the lock is taken, so the callback may call Take or Clear without a deadlock; this
  // delivery is not in the list yet at that point.
  if (onDelivery) onDelivery(d);
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(std::move(d));
}

std::vector<Delivery> RecordingServer::Take() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Delivery> out;
  // Swapping under the lock means a delivery lands either in this result or in the next one, never
  // in both.
  out.swap(calls_);
  return out;
}

std::string ChatTestIni(const std::string& dir) {
  return "[general]\n"
         "nodeid = n1\n"
         "name = 测试聊天室\n"
         "ManagerName = admin\n"
         "[network]\n"
         "session_timeout = 600\n"
         "[path]\n"
         "current = \"" +
         dir +
         "\"\n"
         "[text]\n"
         "MSG_COMMAND_HELP = HELP\n"
         "MSG_COMMAND_IGNORE = IGNORE\n"
         "MSG_COMMAND_JOIN = JOIN\n"
         "MSG_COMMAND_LIST = LIST\n"
         "MSG_COMMAND_ME = ME\n"
         "MSG_COMMAND_MSG = MSG\n"
         "MSG_COMMAND_COLOR = COLOR\n"
         "MSG_COMMAND_USERS = USERS\n"
         "MSG_COMMAND_LOGON = LOGON\n"
         "MSG_COMMAND_LOGOFF = LOGOFF\n"
         "MSG_COMMAND_EVIDENCE = EVIDENCE\n"
         "MSG_ENTERED_ROOM = 走进了聊天室\n"
         "MSG_LEFT_THE_ROOM = \"离开了聊天室 \"\n"
         "MSG_JUMP_TO_OTHER_ROOM = 去了聊天室\n"
         "MSG_JUMP_TO_THIS_ROOM = \"来到本聊天室 \"\n"
         "MSG_SYSTEM = 系统信息:\n"
         "MSG_IGNORING_FROM = 不再看到:\n"
         "MSG_IGNORE_REQUIRES = 请先选人\n";
}

void ChatFixture::SetUp() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Stored at once, while dir_ is set only after mkdtemp succeeds: a failed ASSERT returns from
  // SetUp, but TearDown still runs and skips whichever of the two is empty.
  oldDir_ = cwd;
  // A writable array, since mkdtemp replaces the XXXXXX in place.
  char tmpl[] = "/tmp/zentak-chat-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  LoadSettingsFromText(ChatTestIni(dir_) + ExtraIni());
  ResetCommandTable();
  CreateRoomRegistry();
  CreateManagerList();
  CreateMessageList();
  CreateKickList();
  CreateBanList();
  CreateLogonList();
  g_Server = &server_;
}

void ChatFixture::TearDown() {
  DestroyRoomRegistry();
  DestroyLogonList();
  // Cleared only after the registry and the logon list are gone, so a delivery made during their
  // destruction would still be recorded.
  g_Server = nullptr;
  DestroyMessageList();
  DestroyManagerList();
  DestroyKickList();
  DestroyBanList();
  FreeSettings();
  ResetCommandTable();
  if (!oldDir_.empty()) (void)chdir(oldDir_.c_str());
  if (!dir_.empty()) {
    std::error_code ec;
    // With ec a failed removal does not throw out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string ChatFixture::ReadTempFile(const std::string& name) const {
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ChatFixture::WriteTempFile(const std::string& name, const std::string& content) const {
  // Replaces existing content; a subdirectory in name must already exist, since ofstream creates
  // none.
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ChatFixture::ChatLogOf(const char* roomName) const {
  // The path is worked out from the time of this call, not from when the log was written.
  std::ifstream in(ChatLogPath(roomName, time(nullptr)), std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

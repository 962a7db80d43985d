/*
 * Builds a small chat world in a temporary directory and runs requests against the command code
 * inside the test process. The constructor loads settings, creates the global lists and installs a
 * recorder as g_Server; the destructor takes this down and restores the previous server. LogOn and
 * Enter create users, Run and Buttons encode a form as a query, and Execute resolves that query
 * into a request context and calls the command code. Deliveries land in the recorder, while the
 * answer to the request comes back in the outcome; IsOnlyReply and CountHolding check the
 * deliveries.
 */
#include "support/ChatWorld.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "chat/ChatGlobals.h"
#include "chat/CommandParser.h"
#include "chat/PasswordList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "commands/ChatInput.h"
#include "foundation/Settings.h"
#include "support/TestServer.h"

namespace cmdtest {
namespace {
// Null and "" are recorded alike, so a test cannot tell them apart.
std::string Str(const char* p) { return p ? p : ""; }
}  // namespace

// ---------------------------------------------------------------- DeliveryRecorder

void DeliveryRecorder::Record(Delivery d) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(d));
}

// Returns a copy and keeps the record; a test that wants only later deliveries calls Clear first.
std::vector<Delivery> DeliveryRecorder::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void DeliveryRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

int DeliveryRecorder::SendPublicMessage1(const char* nodeId, const char* to, const char* roomName,
                                         int type, const char* colour, const char* from,
                                         const char* text) {
  Delivery d;
  d.op = "public1";
  d.fromNode = Str(nodeId);
  d.to = Str(to);
  d.room = Str(roomName);
  d.type = type;
  d.colour = Str(colour);
  d.from = Str(from);
  d.text = Str(text);
  Record(d);
  return 1;
}

int DeliveryRecorder::SendPublicMessage2(const char* roomName, int type, const char* colour,
                                         const char* from, const char* text) {
  Delivery d;
  d.op = "public2";
  d.room = Str(roomName);
  d.type = type;
  d.colour = Str(colour);
  d.from = Str(from);
  d.text = Str(text);
  Record(d);
  return 1;
}

int DeliveryRecorder::SendPrivateTagged(const char* fromNode, const char* toNode,
                                        const char* targetKey, const char* roomName, int type,
                                        const char* colour, const char* fromName, const char* text,
                                        const char* toName, int mode) {
  Delivery d;
  d.op = "tagged";
  d.fromNode = Str(fromNode);
  d.toNode = Str(toNode);
  d.targetKey = Str(targetKey);
  d.room = Str(roomName);
  d.type = type;
  d.colour = Str(colour);
  d.from = Str(fromName);
  d.text = Str(text);
  d.to = Str(toName);
  d.mode = mode;
  Record(d);
  return 1;
}

int DeliveryRecorder::SendPrivateMessage2(const char* targetKey, const char* roomName, int type,
                                          const char* colour, const char* from, const char* text,
                                          const char* to, int mode) {
  Delivery d;
  d.op = "private2";
  d.targetKey = Str(targetKey);
  d.room = Str(roomName);
  d.type = type;
  d.colour = Str(colour);
  d.from = Str(from);
  d.text = Str(text);
  d.to = Str(to);
  d.mode = mode;
  Record(d);
  return 1;
}

void DeliveryRecorder::SendHelpText(const char* roomName, const char* sessionKey,
                                    const char* topic) {
  Delivery d;
  d.op = "help";
  d.room = Str(roomName);
  d.targetKey = Str(sessionKey);
  // The topic is kept in from and text is not set; CountHolding still finds it, since it searches
  // from as well.
  d.from = Str(topic);
  Record(d);
}

// ---------------------------------------------------------------- ChatWorld

const char ChatWorld::kNode[] = "node1";

ChatWorld::ChatWorld(const std::string& extraIni) {
  char tmpl[] = "/tmp/zentak-cmd-XXXXXX";
  // Failures up to the chdir throw before any global has been created, which matters because the
  // destructor does not run for an object whose constructor threw.
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir = tmpl;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) oldCwd_ = cwd;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
  // Creates the directories that the settings below name as [path] current and [user_database]
  // directory.
  mkdir((dir + "/site").c_str(), 0755);
  mkdir((dir + "/users").c_str(), 0755);
  // extraIni is appended last, right after the [rooms] entries, so keys for another section need
  // their own section header.
  LoadSettingsFromText(
      "[general]\nnodeid = node1\nname = 测试聊天室\nusefile = 1\nManagerName = boss\n"
      "fgcolor = \"#990000\"\n"
      "[path]\ncurrent = " +
      dir + "/site\nmess = " + dir +
      "\n"
      "[log]\nevidence = " +
      dir +
      "/evidence.txt\n"
      "[user_database]\ndirectory = " +
      dir +
      "/users/\n"
      "[text]\nMSG_COMMAND_HELP = HELP\nMSG_COMMAND_IGNORE = IGNORE\nMSG_COMMAND_JOIN = JOIN\n"
      "MSG_COMMAND_LIST = LIST\nMSG_COMMAND_ME = ME\nMSG_COMMAND_MSG = MSG\n"
      "MSG_COMMAND_COLOR = COLOR\nMSG_COMMAND_USERS = USERS\nMSG_COMMAND_LOGON = LOGON\n"
      "MSG_COMMAND_LOGOFF = LOGOFF\nMSG_COMMAND_EVIDENCE = EVIDENCE\n"
      "MSG_SYSTEM = 系统\nMSG_EVIDENCE_RECORDED = 证据已记录\n"
      "MSG_IGNORING_FROM = 已屏蔽\nMSG_IGNORE_REQUIRES = 请指定\n"
      "[rooms]\n1 = 大厅\n2 = lobby\n" +
      extraIni);
  ResetCommandTable();
  CreateRoomRegistry();
  CreateManagerList();
  LoadRooms();
  CreateMessageList();
  CreateKickList();
  CreateBanList();
  CreateLogonList();
  // Kept so that the destructor can put back the server installed before; worlds that overlap must
  // therefore end in reverse order of creation.
  oldServer_ = g_Server;
  g_Server = &server;
}

ChatWorld::~ChatWorld() {
  DestroyRoomRegistry();
  DestroyLogonList();
  DestroyMessageList();
  DestroyManagerList();
  DestroyKickList();
  DestroyBanList();
  g_Server = oldServer_;
  FreeSettings();
  ResetCommandTable();
  // Moves out before dir is deleted, so the process is not left in a directory that no longer
  // exists.
  if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) {
  }
  std::string cmd = "rm -rf '" + dir + "'";
  int ignored = system(cmd.c_str());
  (void)ignored;
}

UserRef ChatWorld::LogOn(const std::string& name, const std::string& address) {
  // Keys run "k1", "k2" and so on within one world, so two users with the same name stay distinct.
  std::string key = "k" + std::to_string(++keys_);
  auto user = std::make_shared<CUserSession>(name.c_str(), "", "0", "red", kNoRoomName, kNode,
                                             key.c_str(), 0, address.c_str());
  g_LogonList->Append(user);
  // Looked up by key and node, so the caller gets the session exactly as the logon list hands it
  // out.
  return g_LogonList->FindUserSession(key.c_str(), kNode);
}

UserRef ChatWorld::Enter(const std::string& name, const std::string& room,
                         const std::string& address) {
  UserRef user = LogOn(name, address);
  // Copied before the join, because the key is what finds the user again: the session in the room
  // need not be the object that was in the logon list.
  std::string key = user->GetKey();
  JoinRoomFromLogon(user, "0", room.c_str(), "", kNode, 1);
  UserRef entered = Find(room, key);
  ApplyEntryRights(entered, Room(room));
  return entered;
}

RoomRef ChatWorld::Room(const std::string& name) { return g_RoomList->FindByName(name.c_str()); }

UserRef ChatWorld::Find(const std::string& room, const std::string& key) {
  // An unknown room gives null, so callers can test the result without checking the room first.
  RoomRef r = Room(room);
  return r ? r->Users().FindUserSession(key.c_str(), kNode) : nullptr;
}

RequestOutcome ChatWorld::Run(const UserRef& user, const std::string& message,
                              const std::string& extraQuery, bool post) {
  // extraQuery goes in front: "a=1" gives "a=1&session=k1&RoomName=...". A null user is allowed
  // and sends an empty session and RoomName, as a request from nobody.
  std::string query = extraQuery.empty() ? "" : extraQuery + "&";
  query += "session=" + UrlEncode(user ? user->GetKey() : "") +
           "&RoomName=" + UrlEncode(user ? user->RoomName() : "") + "&towho=" + UrlEncode("大家") +
           "&message=" + UrlEncode(message);
  return Execute(user, query, post, 0);
}

RequestOutcome ChatWorld::Buttons(const UserRef& user, const std::string& addressee, int formMode) {
  // Only formMode 3 sends submit3; any other value sends submit4. Unlike in Run, user must not be
  // null.
  std::string query = std::string(formMode == 3 ? "submit3=1" : "submit4=1") +
                      "&session=" + UrlEncode(user->GetKey()) +
                      "&RoomName=" + UrlEncode(user->RoomName()) + "&towho=" + UrlEncode(addressee);
  return Execute(user, query, true, formMode);
}

// The user argument is not used: the user is found again from the session field of the query, so a
// test can also send a session that belongs to nobody. A formMode other than 0 runs the manager
// buttons and ignores any message.
RequestOutcome ChatWorld::Execute(const UserRef& /*user*/, const std::string& query, bool post,
                                  int formMode) {
  CClientConnection connection;
  if (post)
    connection.ParsePost("POST", "/mainform");
  else
    connection.ParseGet("GET", ("/Blank?" + query).c_str());
  CFormFields fields;
  // The same query fills the fields in both cases; for a post it plays the part of the body.
  fields.Parse(post ? "/mainform" : "/Blank", query.c_str());
  RequestOutcome out;
  CRequestContext& ctx = out.ctx;
  ctx.connection = &connection;
  ctx.fields = &fields;
  ctx.nodeId = kNode;
  ctx.formMode = formMode;
  std::string colour = fields.GetField("addwordcolor");
  // Cut to seven characters, the length of a colour such as "#0000ff", which is also the default.
  ctx.colour = colour.empty() ? "#0000ff" : colour.substr(0, 7);
  ctx.session = fields.GetField("session");
  std::string towho = fields.GetField("towho");
  if (!towho.empty()) {
    ctx.addressee = towho;
    for (char& c : ctx.addressee)
      if (c == '\x05' || c == '\x06') c = '-';
    // For "bob:node2" the addressee keeps the whole text and addresseeName becomes "bob"; without
    // a ':' the name is the whole text, up to 149 bytes.
    ctx.addresseeName = towho.substr(0, std::min<size_t>(towho.size(), 149));
    ctx.addresseeName = ctx.addresseeName.substr(0, ctx.addresseeName.find(':'));
    // A name over 20 bytes, or a space anywhere in towho, redirects both to 大家. The limit counts
    // bytes, so ten two-byte GB2312 characters just fit.
    if (ctx.addresseeName.size() > 20 || towho.find(' ') != std::string::npos)
      ctx.addressee = ctx.addresseeName = "大家";
  }
  // When RoomName names a room, only that room is searched for the session. Otherwise, as for a
  // link without RoomName, the session is looked up across the room list and the room follows from
  // the user found.
  ctx.room = g_RoomList->FindByName(fields.GetField("RoomName"));
  if (ctx.room) {
    ctx.user = ctx.room->Users().FindUserSession(ctx.session.c_str(), kNode);
  } else {
    ctx.user = g_RoomList->FindUserSession(ctx.session.c_str(), kNode);
    if (ctx.user) ctx.room = g_RoomList->FindByName(ctx.user->RoomName().c_str());
  }
  if (!ctx.user) {
    // Last resort for a user who has logged on but entered no room: a session made by LogOn
    // without Enter is found here, and inLogonList tells the command code so.
    ctx.user = g_LogonList->FindUserSession(ctx.session.c_str(), kNode);
    if (ctx.user) ctx.inLogonList = 1;
  }
  if (formMode != 0) {
    RunManagerButtons(ctx);
  } else {
    std::string message = fields.GetField("message");
    // ParseCommand takes a writable, terminated string, and target and rest may point into it, so
    // line has to live until RunChatInput returns.
    std::vector<char> line(message.begin(), message.end());
    line.push_back('\0');
    char* target = nullptr;
    char* rest = nullptr;
    int code = ParseCommand(line.data(), &target, &rest);
    RunChatInput(ctx, code, target, rest);
  }
  out.response = connection.Response().CStr();
  // connection and fields are locals while the context goes back to the caller, so both pointers
  // are cleared instead of being left dangling.
  ctx.connection = nullptr;
  ctx.fields = nullptr;
  return out;
}

::testing::AssertionResult IsOnlyReply(const std::vector<Delivery>& calls, const UserRef& user,
                                       const std::string& from, const std::string& text,
                                       const std::string& colour) {
  if (calls.size() != 1) return ::testing::AssertionFailure() << calls.size() << " deliveries";
  const Delivery& d = calls[0];
  // Addressing is compared before wording, so the failure message shows whether the reply went to
  // the wrong place or said the wrong thing. A reply here means a private2 delivery of type 6 and
  // mode 1 to the user's own key, room and name.
  if (d.op != "private2" || d.targetKey != user->GetKey() || d.room != user->RoomName() ||
      d.type != 6 || d.colour != colour || d.to != user->GetName() || d.mode != 1)
    return ::testing::AssertionFailure()
           << d.op << " to " << d.targetKey << " in " << d.room << " type " << d.type << " "
           << d.colour << " to-name " << d.to << " mode " << d.mode;
  if (d.from != from || d.text != text)
    return ::testing::AssertionFailure() << "from [" << d.from << "] text [" << d.text << "]";
  return ::testing::AssertionSuccess();
}

int CountHolding(const std::vector<Delivery>& calls, const std::string& needle) {
  int n = 0;
  // Counts deliveries, not occurrences: a needle found in both text and from adds one, and an
  // empty needle counts every delivery.
  for (const Delivery& d : calls)
    if (d.text.find(needle) != std::string::npos || d.from.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace cmdtest

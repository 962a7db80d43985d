// In-process test support for the chat commands: the chat core's global objects on a
// settings text, a server that records every delivery instead of pushing it, and users
// entered into rooms the way the logon does it.
//
// One ChatWorld at a time: it sets the process-wide globals (settings, registry, lists,
// g_Server) and the working directory (a fresh temporary folder, so managerlist.txt,
// room4homepage.txt and the logs land there), and restores them when destroyed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/RoomSession.h"
#include "chat/UserSession.h"
#include "frontend/ClientConnection.h"
#include "frontend/FormFields.h"
#include "frontend/RequestContext.h"
#include "frontend/Server.h"

// Own namespace: other test helpers in the same binary have their own recorders.
namespace cmdtest {

// A delivery as the command made it.
struct Delivery {
  std::string op;  // "public1", "public2", "private2", "tagged", "help"
  int type = 0;
  int mode = 0;
  std::string targetKey;  // private2, tagged, help (the session key)
  std::string room;
  std::string colour;
  std::string from;  // fromName for tagged; the topic for help
  std::string text;
  std::string to;
  std::string fromNode;  // tagged; the node id for public1
  std::string toNode;    // tagged
};

class DeliveryRecorder : public CServer {
 public:
  DeliveryRecorder() : CServer(CServer::Bare{}) {}
  int SendPublicMessage1(const char* nodeId, const char* to, const char* roomName, int type,
                         const char* colour, const char* from, const char* text) override;
  int SendPublicMessage2(const char* roomName, int type, const char* colour, const char* from,
                         const char* text) override;
  int SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                        const char* roomName, int type, const char* colour, const char* fromName,
                        const char* text, const char* toName, int mode) override;
  int SendPrivateMessage2(const char* targetKey, const char* roomName, int type, const char* colour,
                          const char* from, const char* text, const char* to, int mode) override;
  void SendHelpText(const char* roomName, const char* sessionKey, const char* topic) override;

  std::vector<Delivery> Calls();
  void Clear();

 private:
  void Record(Delivery d);
  std::mutex mutex_;
  std::vector<Delivery> calls_;  // guarded by mutex_
};

// What a request left behind: its context after the command ran and its response.
struct RequestOutcome {
  CRequestContext ctx;
  std::string response;
};

class ChatWorld {
 public:
  // Base settings (node1, ManagerName boss, rooms 大厅 and lobby, the command words)
  // followed by extraIni.
  explicit ChatWorld(const std::string& extraIni = "");
  ~ChatWorld();
  ChatWorld(const ChatWorld&) = delete;
  ChatWorld& operator=(const ChatWorld&) = delete;

  static const char kNode[];  // "node1"

  // A user in the logon list, as the logon leaves him (key "k" + a counter).
  UserRef LogOn(const std::string& name, const std::string& address = "10.0.0.1");
  // A user entered into room (created when missing) from the logon list.
  UserRef Enter(const std::string& name, const std::string& room,
                const std::string& address = "10.0.0.1");
  RoomRef Room(const std::string& name);
  // The record of user's session key now in room (none when he is not there).
  UserRef Find(const std::string& room, const std::string& key);

  // Runs message as user's chat input the way the routing does: the fields of
  // extraQuery ("name=value&...", percent-encoded; they win over the defaults session,
  // RoomName = his room, towho = 大家, message), the user identified by session key (in
  // the room the fields name, else over all rooms, else in the logon list), the
  // addressee normalised, the parser, then RunChatInput. post chooses POST /mainform or
  // GET /Blank.
  RequestOutcome Run(const UserRef& user, const std::string& message,
                     const std::string& extraQuery = "", bool post = true);
  // The main form's manager buttons with towho = addressee and the given form mode.
  RequestOutcome Buttons(const UserRef& user, const std::string& addressee, int formMode);

  DeliveryRecorder server;
  std::string dir;

 private:
  RequestOutcome Execute(const UserRef& user, const std::string& query, bool post, int formMode);
  std::string oldCwd_;
  CServer* oldServer_ = nullptr;
  int keys_ = 0;
};

// Success when calls is exactly one reply to user: SendPrivateMessage2(his key, his
// room, 6, colour, from, text, his name, 1).
::testing::AssertionResult IsOnlyReply(const std::vector<Delivery>& calls, const UserRef& user,
                                       const std::string& from, const std::string& text = "  ",
                                       const std::string& colour = "#FF0000");

// Count of deliveries whose text or from holds needle.
int CountHolding(const std::vector<Delivery>& calls, const std::string& needle);

}  // namespace cmdtest

// Protocol test support: one chatter on the real binary. Logs on (a guest, or a
// registered user), enters a room through the logon form and holds his "/messages"
// push stream open; then speaks and types commands through the input form.
//
//   ChatClient bob(server, "大厅");
//   ChatClient boss(server, "大厅", "boss", "pw");   // after RegisterAccount
//   bob.Say("hi");                                   // public line to everybody
//   boss.Command("/kick " + bob.name);
//   EXPECT_TRUE(bob.stream.WaitFor("...", 2000));
//
// Texts are GB2312 bytes (the tests compile their literals to GB2312). Not thread-safe:
// one test thread drives a client.
#pragma once

#include <string>

#include "support/TestServer.h"

class ChatClient {
 public:
  // name empty: a guest logon. The constructor waits until the stream has become a push
  // connection (a line sent to him arrives), then forgets what the stream received.
  // With via, the logon goes to server and every later request (the stream, the posts,
  // the links) to via, once via serves his input form.
  ChatClient(TestServer& server, const std::string& roomName, const std::string& userName = "",
             const std::string& password = "", TestServer* via = nullptr);
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // True when the logon entered the room and the stream serves him.
  bool Ready() const { return ready_; }

  // A line through the input form (POST /mainform): towho, whisper ("towhoway" =
  // private), verb ("addsays"), action ("UserAction"). Returns the response.
  std::string Say(const std::string& text, const std::string& towho = "大家", bool whisper = false,
                  const std::string& verb = "说", const std::string& action = "");
  // A command typed into the input form (POST /mainform, addressee 大家).
  std::string Command(const std::string& text, const std::string& towho = "大家");
  // A command sent as a link does it (GET /Blank?session=..&message=..), without
  // RoomName. A frameset in the answer moves this client to the room it names.
  std::string Link(const std::string& message);
  // POST /mainform with the given extra fields (already "name=value&..." encoded)
  // before the session fields.
  std::string PostForm(const std::string& fields);

  // Reads the stream until it holds needle (since the last Mark).
  bool WaitFor(const std::string& needle, int timeoutMs = 3000) {
    return stream.WaitFor(needle, timeoutMs);
  }
  // What the stream received within ms, since the last Mark.
  std::string Quiet(int ms = 300) { return stream.ReadFor(ms); }
  // Makes sure every line sent to him so far has arrived (a line of his own round trip),
  // then forgets the stream's content.
  void Sync();

  TestServer& server;
  std::string room;       // the room he is in, as the last frameset named it
  std::string logonPage;  // the answer to the logon
  std::string key;        // session key
  int port;               // where his requests after the logon go
  std::string name;       // his name as the input form shows it
  PushStream stream;

 private:
  bool ready_ = false;
};

// Creates the account through the registration page (/register). True when the site
// answered with its success page.
bool RegisterAccount(TestServer& server, const std::string& name, const std::string& password);

// A logon through the logon form; returns the whole response.
std::string LogOnPage(TestServer& server, const std::string& roomName, const std::string& name,
                      const std::string& password);

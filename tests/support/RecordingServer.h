// In-process test support: a server that records every delivery call instead of pushing
// it, and checks on the record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "chat/Delivery.h"
#include "chat/UserSession.h"

// One delivery call as the caller made it. A null text argument is recorded as "(null)":
// the real server drops such a line, so a test should see it.
struct Delivery {
  std::string op;  // "public1", "public2", "private2", "tagged"
  std::string room;
  int type = 0;
  std::string colour;
  std::string from;  // the sender's name
  std::string text;
  std::string to;         // the addressee's name
  std::string targetKey;  // private2, tagged
  std::string fromNode;   // tagged; the node id for public1
  std::string toNode;     // tagged
  int mode = 0;
};

// Shows every field in test failures.
void PrintTo(const Delivery& d, std::ostream* out);

// Records every delivery. Safe from any thread.
class RecordingServer : public CDelivery {
 public:
  int SendPublicMessage1(const char* nodeId, const char* to, const char* roomName, LineType type,
                         const char* colour, const char* from, const char* text) override;
  int SendPublicMessage2(const char* roomName, LineType type, const char* colour, const char* from,
                         const char* text) override;
  int SendPrivateTagged(const char* fromNode, const char* toNode, const char* targetKey,
                        const char* roomName, LineType type, const char* colour,
                        const char* fromName, const char* text, const char* toName,
                        int mode) override;
  int SendPrivateMessage2(const char* targetKey, const char* roomName, LineType type,
                          const char* colour, const char* from, const char* text, const char* to,
                          int mode) override;

  std::vector<Delivery> Calls();  // the deliveries so far
  std::vector<Delivery> Take();   // the deliveries so far; the record starts afresh
  void Clear() { Take(); }
  // Called with each delivery before it is recorded (set it before the calls begin).
  std::function<void(const Delivery&)> onDelivery;

 private:
  void Record(Delivery d);
  std::mutex mutex_;
  std::vector<Delivery> calls_;  // guarded by mutex_
};

// Success when d is SendPublicMessage2(room, type, colour, from, <any text>).
::testing::AssertionResult IsRoomLine(const Delivery& d, const std::string& room, int type,
                                      const std::string& colour, const std::string& from);
// The same with the text.
::testing::AssertionResult IsRoomLine(const Delivery& d, const std::string& room, int type,
                                      const std::string& colour, const std::string& from,
                                      const std::string& text);

// Success when calls is exactly one reply to user: SendPrivateMessage2(his key, his
// room, 6, colour, from, text, his name, 1).
::testing::AssertionResult IsOnlyReply(const std::vector<Delivery>& calls, const UserRef& user,
                                       const std::string& from, const std::string& text = "  ",
                                       const std::string& colour = "#FF0000");
// IsOnlyReply(calls, user, reply) when reply is given; no delivery at all when it is nullptr.
::testing::AssertionResult IsOnlyReplyOrNothing(const std::vector<Delivery>& calls,
                                                const UserRef& user, const char* reply);

// Count of deliveries whose text or from holds needle.
int CountHolding(const std::vector<Delivery>& calls, const std::string& needle);

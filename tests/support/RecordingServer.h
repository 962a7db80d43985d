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

// One delivered line, as the caller built it, and its kind in a word: "speech" and
// "room" (a room line shown as speech or as a box), "private" and "tagged" (a line to
// one user or the managers, its names without or with their nodes).
struct Delivery : Line {
  std::string op;
};

// Shows every field in test failures.
void PrintTo(const Delivery& d, std::ostream* out);

// Records every line delivered. Safe from any thread.
class RecordingServer : public CDelivery {
 public:
  void Deliver(const Line& line) override;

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

// Success when d is the room box (room, type, colour, from, <any text>).
::testing::AssertionResult IsRoomLine(const Delivery& d, const std::string& room, int type,
                                      const std::string& colour, const std::string& from);
// The same with the text.
::testing::AssertionResult IsRoomLine(const Delivery& d, const std::string& room, int type,
                                      const std::string& colour, const std::string& from,
                                      const std::string& text);

// Success when calls is exactly one reply to user: the private line (his key, his room,
// 6, colour, from, text, his name).
::testing::AssertionResult IsOnlyReply(const std::vector<Delivery>& calls, const UserRef& user,
                                       const std::string& from, const std::string& text = "  ",
                                       const std::string& colour = "#FF0000");
// IsOnlyReply(calls, user, reply) when reply is given; no delivery at all when it is nullptr.
::testing::AssertionResult IsOnlyReplyOrNothing(const std::vector<Delivery>& calls,
                                                const UserRef& user, const char* reply);

// Count of deliveries whose text or from holds needle.
int CountHolding(const std::vector<Delivery>& calls, const std::string& needle);

#include "support/RecordingServer.h"

namespace {
std::string Str(const char* s) { return s ? s : "(null)"; }
// The fields every call has.
Delivery Line(const char* op, const char* roomName, int type, const char* colour, const char* from,
              const char* text) {
  Delivery d;
  d.op = op;
  d.room = Str(roomName);
  d.type = type;
  d.colour = Str(colour);
  d.from = Str(from);
  d.text = Str(text);
  return d;
}
}  // namespace

void PrintTo(const Delivery& d, std::ostream* out) {
  *out << "{" << d.op << " room [" << d.room << "] type " << d.type << " colour [" << d.colour
       << "] from [" << d.from << "] text [" << d.text << "] to [" << d.to << "] key ["
       << d.targetKey << "] nodes [" << d.fromNode << "][" << d.toNode << "] mode " << d.mode
       << "}";
}

int RecordingServer::SendPublicMessage1(const char* nodeId, const char* to, const char* roomName,
                                        LineType type, const char* colour, const char* from,
                                        const char* text) {
  Delivery d = Line("public1", roomName, type, colour, from, text);
  d.to = Str(to);
  d.fromNode = Str(nodeId);
  Record(std::move(d));
  return 1;
}

int RecordingServer::SendPublicMessage2(const char* roomName, LineType type, const char* colour,
                                        const char* from, const char* text) {
  Record(Line("public2", roomName, type, colour, from, text));
  return 1;
}

int RecordingServer::SendPrivateTagged(const char* fromNode, const char* toNode,
                                       const char* targetKey, const char* roomName, LineType type,
                                       const char* colour, const char* fromName, const char* text,
                                       const char* toName, int mode) {
  Delivery d = Line("tagged", roomName, type, colour, fromName, text);
  d.to = Str(toName);
  d.targetKey = Str(targetKey);
  d.fromNode = Str(fromNode);
  d.toNode = Str(toNode);
  d.mode = mode;
  Record(std::move(d));
  return 1;
}

int RecordingServer::SendPrivateMessage2(const char* targetKey, const char* roomName, LineType type,
                                         const char* colour, const char* from, const char* text,
                                         const char* to, int mode) {
  Delivery d = Line("private2", roomName, type, colour, from, text);
  d.to = Str(to);
  d.targetKey = Str(targetKey);
  d.mode = mode;
  Record(std::move(d));
  return 1;
}

void RecordingServer::Record(Delivery d) {
  if (onDelivery) onDelivery(d);
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(std::move(d));
}

std::vector<Delivery> RecordingServer::Calls() {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

std::vector<Delivery> RecordingServer::Take() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Delivery> out;
  out.swap(calls_);
  return out;
}

::testing::AssertionResult IsRoomLine(const Delivery& d, const std::string& room, int type,
                                      const std::string& colour, const std::string& from) {
  if (d.op != "public2" || d.room != room || d.type != type || d.colour != colour || d.from != from)
    return ::testing::AssertionFailure() << ::testing::PrintToString(d);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsRoomLine(const Delivery& d, const std::string& room, int type,
                                      const std::string& colour, const std::string& from,
                                      const std::string& text) {
  ::testing::AssertionResult line = IsRoomLine(d, room, type, colour, from);
  if (!line) return line;
  if (d.text != text) return ::testing::AssertionFailure() << "text [" << d.text << "]";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsOnlyReply(const std::vector<Delivery>& calls, const UserRef& user,
                                       const std::string& from, const std::string& text,
                                       const std::string& colour) {
  if (calls.size() != 1) return ::testing::AssertionFailure() << calls.size() << " deliveries";
  const Delivery& d = calls[0];
  if (d.op != "private2" || d.targetKey != user->GetKey() || d.room != user->RoomName() ||
      d.type != 6 || d.colour != colour || d.to != user->GetName() || d.mode != 1)
    return ::testing::AssertionFailure()
           << d.op << " to " << d.targetKey << " in " << d.room << " type " << d.type << " "
           << d.colour << " to-name " << d.to << " mode " << d.mode;
  if (d.from != from || d.text != text)
    return ::testing::AssertionFailure() << "from [" << d.from << "] text [" << d.text << "]";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsOnlyReplyOrNothing(const std::vector<Delivery>& calls,
                                                const UserRef& user, const char* reply) {
  if (reply) return IsOnlyReply(calls, user, reply);
  if (calls.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << calls.size() << " deliveries, the first " << ::testing::PrintToString(calls[0]);
}

int CountHolding(const std::vector<Delivery>& calls, const std::string& needle) {
  int n = 0;
  for (const Delivery& d : calls)
    if (d.text.find(needle) != std::string::npos || d.from.find(needle) != std::string::npos) ++n;
  return n;
}

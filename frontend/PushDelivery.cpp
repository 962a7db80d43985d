#include "frontend/PushDelivery.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/Metrics.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"
#include "push/JavaClientConnection.h"
#include "push/PushEngine.h"
#include "push/PushFormat.h"
#include "push/PushList.h"

namespace {
std::string Bounded(const char* text, size_t limit) {
  return text ? std::string(text, strnlen(text, limit)) : std::string();
}

RoomRef RoomNamed(const char* roomName) {
  return RoomRegistry() != nullptr && roomName != nullptr ? RoomRegistry()->FindByName(roomName)
                                                          : nullptr;
}

// True when user, standing in room roomName, gets a public line of type: a silenced user
// still gets types 6 and 21.
bool HearsPublic(const UserRef& user, const char* roomName, LineType type) {
  return user->InRoomNamed(roomName) &&
         (user->MaySpeak() == 1 || type == kLineNotice || type == kLineRefusal);
}

// How many receivers ahead the walk asks for the memory of the next stream and user.
// A receiver costs few instructions but many cache misses (the stream's lock and
// output were last written by its loop, on another core); asked for ahead, the misses
// of several receivers overlap instead of following one another. A hint only: it never
// faults and changes nothing that the walk reads or writes.
constexpr size_t kWalkPrefetch = 8;

template <class T>
void Prefetch(const T* object, bool forWrite) {
  const char* bytes = reinterpret_cast<const char*>(object);
  for (size_t offset = 0; offset < sizeof(T); offset += 64) {
    if (forWrite)
      __builtin_prefetch(bytes + offset, 1);
    else
      __builtin_prefetch(bytes + offset, 0);
  }
}
}  // namespace

// Returns 1, also when there is no such room.
template <class Deliver>
int CPushDelivery::RoomWalk(const char* roomName, const char* targetKey, const char* catchName,
                            Deliver deliver) {
  if (pushes_.InUseCount() == 0) return 1;
  RoomRef room = RoomNamed(roomName);
  if (!room) return 1;
  const char* nodeId = ServerNodeId();
  // Reused by every delivery on this thread.
  thread_local std::vector<std::pair<std::string, UserRef>> members;
  thread_local std::vector<std::pair<CJavaClientConnection*, size_t>> streams;
  members.clear();
  streams.clear();
  // A thread with a share of the fan-out serves only its share of the receivers.
  if (targetKey != nullptr) {
    UserRef user = room->Users().PeekUserSession(targetKey, nodeId);
    if (user && CDeliveryShare::Mine(targetKey)) members.emplace_back(targetKey, user);
  } else {
    room->Users().RemoveExpired();
    // From the smaller side: the room's members, or the node's streams when fewer are
    // open than the room has members (most of whom then have none to deliver to).
    if (static_cast<size_t>(pushes_.InUseCount()) <
        static_cast<size_t>(room->Users().Count())) {
      thread_local std::vector<std::string> keys;
      pushes_.StreamKeys(keys);
      room->Users().MembersWithKeys(nodeId, keys, members);
    } else {
      room->Users().MembersOnNode(nodeId, members);
    }
  }
  pushes_.ForStreamsOf(
      members.size(), [&](size_t i) -> const std::string& { return members[i].first; },
      [&](size_t i, CJavaClientConnection* c) { streams.emplace_back(c, i); });
  const time_t now = time(nullptr);
  {
    CReadyBatch batch;  // the loops get their streams in groups, the rest at the end
    for (size_t k = 0; k < streams.size(); ++k) {
      const auto& [c, i] = streams[k];
      if (k + kWalkPrefetch < streams.size()) {
        const auto& [aheadStream, aheadUser] = streams[k + kWalkPrefetch];
        Prefetch(aheadStream, true);
        Prefetch(members[aheadUser].second.get(), false);
      }
      try {
        const UserRef& user = members[i].second;
        user->SetLastActivity(now);
        deliver(c, user, batch);
      } catch (...) {
        CatchLine(catchName);
      }
    }
  }
  members.clear();
  streams.clear();
  return 1;
}

namespace {
// A line prepared once for every receiver: the receivers whom it does not name share
// the bytes of its public form. Returns 1, a delivery to count (the walk adds them up
// once, not once per stream).
int Deliver(CPushLine& line, CJavaClientConnection* c, const UserRef& user, CReadyBatch& batch) {
  if (line.IgnoredBy(*user)) return 1;
  c->AppendLine(line.Bytes(line.MarkFor(*user)), user, &batch);
  return 1;
}
}  // namespace

int CPushDelivery::PrivateWalk(const char* targetKey, const char* roomName, LineType type,
                               const char* colour, const char* from, const char* text,
                               const char* to, int mode) {
  if (CDeliveryShare::CountsLines()) metrics::CountLine(type);
  CPushLine line = CPushLine::Box(type, from, text, colour, to);
  if (line.Empty()) return 1;
  std::string target = targetKey ? targetKey : "";
  if (mode < 2 && target.empty()) return 1;
  uint64_t delivered = 0;
  RoomWalk(roomName, mode >= 2 ? nullptr : target.c_str(), "SSPRMSG2",
           [&](CJavaClientConnection* c, const UserRef& user, CReadyBatch& batch) {
             bool deliver = mode >= 2 ? user->IsManager() == 1
                                      : user->InRoomNamed(roomName) &&
                                            (user->MaySpeak() == 1 || type == kLineNotice);
             if (deliver) delivered += Deliver(line, c, user, batch);
           });
  metrics::CountDeliveries(type, delivered);
  return 1;
}

int CPushDelivery::SendPublicMessage1(const char*, const char* to, const char* roomName,
                                      LineType type, const char* colour, const char* from,
                                      const char* text) {
  if (colour == nullptr || from == nullptr || text == nullptr) return 0;
  if (CDeliveryShare::CountsLines()) metrics::CountLine(type);
  return PublicWalk(CPushLine::Public(to, from, text, colour), roomName, type, "SSPBMSG1");
}

int CPushDelivery::SendPublicMessage2(const char* roomName, LineType type, const char* colour,
                                      const char* from, const char* text) {
  if (colour == nullptr || from == nullptr || text == nullptr) return 0;
  if (CDeliveryShare::CountsLines()) metrics::CountLine(type);
  return PublicWalk(CPushLine::Box(type, from, text, colour, ""), roomName, type,
                    "CServerListJavaSendPublicMessage");
}

int CPushDelivery::PublicWalk(CPushLine line, const char* roomName, LineType type,
                              const char* catchName) {
  if (line.Empty()) return 1;
  uint64_t delivered = 0;
  RoomWalk(roomName, nullptr, catchName,
           [&](CJavaClientConnection* c, const UserRef& user, CReadyBatch& batch) {
             if (HearsPublic(user, roomName, type)) delivered += Deliver(line, c, user, batch);
           });
  metrics::CountDeliveries(type, delivered);
  return 1;
}

int CPushDelivery::SendPrivateTagged(const char* fromNode, const char* toNode,
                                     const char* targetKey, const char* roomName, LineType type,
                                     const char* colour, const char* fromName, const char* text,
                                     const char* toName, int mode) {
  if (colour == nullptr || fromName == nullptr || text == nullptr || toName == nullptr) return 0;
  std::string from = Bounded(fromName, 40);
  if (fromNode != nullptr && *fromNode != '\0') from += ":" + Bounded(fromNode, 20);
  std::string to = Bounded(toName, 40);
  if (toNode != nullptr && *toNode != '\0') to += ":" + Bounded(toNode, 20);
  return PrivateWalk(targetKey, roomName, type, colour, from.c_str(), text, to.c_str(), mode);
}

int CPushDelivery::SendPrivateMessage2(const char* targetKey, const char* roomName, LineType type,
                                       const char* colour, const char* from, const char* text,
                                       const char* to, int mode) {
  if (colour == nullptr || from == nullptr || text == nullptr || to == nullptr) return 0;
  return PrivateWalk(targetKey, roomName, type, colour, from, text, to, mode);
}

void CPushDelivery::SendHelpText(const char* roomName, const char* sessionKey, const char* topic) {
  try {
    std::string directory = GetSetting("help", "directory");
    std::string ext = GetSetting("help", "web_ext");
    std::string name;
    if (topic != nullptr && *topic != '\0') {
      std::string file;
      for (const char* p = topic; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && std::isalpha(c))
          file += static_cast<char>(std::tolower(c));
        else if (c < 0x80 && std::isdigit(c))
          file += static_cast<char>(c);
        else
          file += '_';
      }
      name = directory + file + ext;
      if (!IncludeFileExists(name.c_str())) name.clear();
    }
    if (name.empty()) name = directory + GetSetting("help", "default") + ext;
    CTextBuffer text;
    text.Append("<BR>\r\n");
    IncludeFile(name.c_str(), text);
    SendPrivateMessage2(sessionKey, roomName, kLineNotice, "#ff0000", "   ", text.CStr(), "", 1);
  } catch (...) {
    CatchLine("SendHelpText");
  }
}

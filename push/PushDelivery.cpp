#include "push/PushDelivery.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/Metrics.h"
#include "push/RoomReceivers.h"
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
  std::shared_ptr<const CRoomReceivers::List> kept;
  thread_local CRoomReceivers::List one;  // a line to one user; reused by this thread
  const CRoomReceivers::List* receivers = &one;
  if (targetKey != nullptr) {
    receivers_.OfUser(room, targetKey, nodeId, one);
  } else {
    room->Users().RemoveExpired();
    kept = receivers_.Of(room, nodeId);
    receivers = kept.get();
  }
  const time_t now = time(nullptr);
  {
    CReadyBatch batch;  // the loops get their streams in groups, the rest at the end
    const size_t count = receivers->size();
    for (size_t k = 0; k < count; ++k) {
      const CRoomReceivers::Receiver& r = (*receivers)[k];
      // A thread with a share of the fan-out serves only its share of the receivers.
      if (!CDeliveryShare::MineByHash(r.keyHash)) continue;
      if (k + kWalkPrefetch < count) {
        const CRoomReceivers::Receiver& ahead = (*receivers)[k + kWalkPrefetch];
        if (CDeliveryShare::MineByHash(ahead.keyHash)) {
          Prefetch(ahead.stream, true);
          Prefetch(ahead.user.get(), false);
        }
      }
      try {
        r.user->SetLastActivity(now);
        deliver(r.stream, r.user, batch);
      } catch (...) {
        CatchLine(catchName);
      }
    }
  }
  one.clear();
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

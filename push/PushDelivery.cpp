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
#include "push/JavaClientConnection.h"
#include "push/LineRule.h"
#include "push/PushEngine.h"
#include "push/PushFormat.h"
#include "push/PushList.h"
#include "push/RoomReceivers.h"

namespace {
RoomRef RoomNamed(const char* roomName) {
  return RoomRegistry() != nullptr && roomName != nullptr ? RoomRegistry()->FindByName(roomName)
                                                          : nullptr;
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

template <class DeliverTo>
void CPushDelivery::RoomWalk(const char* roomName, const char* targetKey, const char* catchName,
                             DeliverTo deliver) {
  if (pushes_.InUseCount() == 0) return;
  RoomRef room = RoomNamed(roomName);
  if (!room) return;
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
}

namespace {
// A line prepared once for every receiver: the receivers whom it does not name share
// the bytes of its public form. Returns 1, a delivery to count (the walk adds them up
// once, not once per stream).
int DeliverTo(CPushLine& line, CJavaClientConnection* c, const UserRef& user, CReadyBatch& batch) {
  if (line.IgnoredBy(*user)) return 1;
  c->AppendLine(line.Bytes(line.MarkFor(*user)), user, &batch);
  return 1;
}

// The name that a failure in a stream's turn prints, by the kind of line.
const char* CatchName(const Line& line) {
  if (line.audience != Audience::kRoom) return "SSPRMSG2";
  return line.speech ? "SSPBMSG1" : "CServerListJavaSendPublicMessage";
}
}  // namespace

void CPushDelivery::Deliver(const Line& line) {
  if (CDeliveryShare::CountsLines()) metrics::CountLine(line.type);
  CPushLine bytes = CPushLine::Of(line);
  if (bytes.Empty()) return;
  const char* targetKey = nullptr;
  if (line.audience == Audience::kUser) {
    if (line.targetKey.c_str()[0] == '\0') return;
    targetKey = line.targetKey.c_str();
  }
  uint64_t delivered = 0;
  RoomWalk(line.room.c_str(), targetKey, CatchName(line),
           [&](CJavaClientConnection* c, const UserRef& user, CReadyBatch& batch) {
             if (Hears(*user, line)) delivered += DeliverTo(bytes, c, user, batch);
           });
  metrics::CountDeliveries(line.type, delivered);
}

// CRoomReceivers: the streams of each room's users on this node, found once and kept
// while they hold. A list goes stale when the room links or unlinks a member
// (CPasswordList::Version) or a stream enters or leaves the push list's index
// (CPushList::Epoch); the next line to the room then finds them again. So a line to a
// room whose members and streams stay as they were costs a walk over its receivers
// only: no key copied, hashed or looked up.
//
// A list may name a user who has since left the room or a stream that has since been
// recycled: the walk checks the room of each user and the stream checks, under its own
// lock, that it still serves that user (CJavaClientConnection::AppendLine). What a list
// can never lack is a receiver that was in place before the versions it was found at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "chat/RoomSession.h"
#include "chat/UserSession.h"
#include "foundation/Mutex.h"

class CJavaClientConnection;
class CPushList;

class CRoomReceivers {
 public:
  struct Receiver {
    CJavaClientConnection* stream;
    UserRef user;
    size_t keyHash;  // CDeliveryShare::KeyHash of the session key
  };
  using List = std::vector<Receiver>;

  // Finds the receivers in streams of pushes, which must outlive this object.
  explicit CRoomReceivers(CPushList& pushes) : pushes_(pushes) {}
  CRoomReceivers(const CRoomReceivers&) = delete;
  CRoomReceivers& operator=(const CRoomReceivers&) = delete;

  // The streams of room's users on node nodeId (a constant of the server run), every
  // delivery share's: the walk keeps its own by keyHash. Found again when stale, from the
  // smaller side: the room's members, or the node's streams when fewer are open than the
  // room has members. Safe from any thread.
  std::shared_ptr<const List> Of(const RoomRef& room, const char* nodeId);

  // The streams of the user with session key on node nodeId in room, into out (cleared
  // first); never kept. Safe from any thread.
  void OfUser(const RoomRef& room, const char* key, const char* nodeId, List& out);

 private:
  struct Kept {
    std::weak_ptr<CRoomSession> room;  // tells a new room at a freed address apart
    uint64_t members = 0;              // the room's CPasswordList::Version
    uint64_t streams = 0;              // the push list's Epoch
    std::shared_ptr<const List> list;
  };

  static constexpr uint64_t kSweepEveryFinds = 64;

  std::shared_ptr<const List> Find(const RoomRef& room, const char* nodeId);
  // Drops the lists of rooms that are gone.
  void DropGoneRooms() REQUIRES(mutex_);

  CPushList& pushes_;
  CMutex mutex_;  // a leaf: no other lock is taken while it is held
  std::unordered_map<const CRoomSession*, Kept> kept_ GUARDED_BY(mutex_);
  size_t sweepAt_ GUARDED_BY(mutex_) = 64;
  uint64_t finds_ GUARDED_BY(mutex_) = 0;
};

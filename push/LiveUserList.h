// CLiveUserList: with [rooms] live_user_list, the user list frame of every listener in
// a room reloads soon after what that list shows changes (somebody enters, leaves, is
// renamed, muted or hidden, on any node). The rooms are looked at every kLookEvery; a
// room's listeners get at most one reload every kReloadEvery, so a busy room costs each
// of them one reload per kReloadEvery, and a change is shown within kReloadEvery.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "chat/RoomSession.h"

class CPushList;

class CLiveUserList {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLookEvery{250};
  static constexpr std::chrono::milliseconds kReloadEvery{2000};
  // What the user list of a room shows, as a number that changes whenever that does
  // (pages/Listings.h UserListFingerprint, handed in from above).
  using Fingerprint = std::function<uint64_t(const RoomRef& room)>;

  // [rooms] live_user_list is not 0.
  static bool Enabled();

  CLiveUserList(CPushList& pushes, Fingerprint fingerprint)
      : pushes_(pushes), fingerprint_(std::move(fingerprint)) {}
  CLiveUserList(const CLiveUserList&) = delete;
  CLiveUserList& operator=(const CLiveUserList&) = delete;

  // Looks at the rooms when kLookEvery has passed, sends the reloads that are due and
  // returns when to be called next. Call with no list lock held; one thread.
  Clock::time_point Tick(const char* nodeId, Clock::time_point now);

 private:
  struct Shown {
    std::weak_ptr<CRoomSession> room;  // tells a new room at a freed address apart
    uint64_t fingerprint = 0;
    bool pending = false;  // changed since its last reload
    Clock::time_point lastReload{};
  };

  void Look(Clock::time_point now);
  // Sends the reload script to the streams of room's users on nodeId.
  void Reload(const RoomRef& room, const char* nodeId);

  CPushList& pushes_;
  const Fingerprint fingerprint_;
  // Tick's thread only.
  std::unordered_map<const CRoomSession*, Shown> shown_;
  Clock::time_point nextLook_{};
};

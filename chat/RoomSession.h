// CRoomSession: one chat room with its user list.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include "chat/NamedItem.h"
#include "chat/PasswordList.h"
#include "chat/RoomHistory.h"

extern const char kSystemKind[];  // "系统"
extern const char kUserKind[];    // "自建"

// A room: name (unique in the registry), key (the room key users carry), kind,
// background, people count, permanent and locked flags, empty-since time and its
// user list. Counters and flags are atomics; kind and background are guarded by the
// item's text mutex. Safe from any thread.
class CRoomSession : public CNamedItem {
 public:
  // Kind and background start absent, people count 0, empty since now, unlocked; the
  // history keeps [rooms] history_lines lines.
  CRoomSession(const char* name, const char* second, int permanent);
  ~CRoomSession() override;

  int GetPeopleCount() const { return people_.load(); }
  void AddPerson() { people_.fetch_add(1); }
  // Count - 1 unless already 0; returns the new count. At 0 empty-since becomes now.
  int RemovePerson();
  std::string GetKind() const;
  std::string GetBackground() const;
  // An absent or empty text leaves the kind (background) absent.
  void SetKind(const char* kind);
  void SetBackground(const char* background);
  int IsPermanent() const { return permanent_.load(); }
  void SetPermanent(int flag) { permanent_.store(flag); }
  int IsLocked() const { return locked_.load(); }
  void SetLocked(int flag) { locked_.store(flag); }
  time_t EmptySince() const { return emptySince_.load(); }
  void SetEmptySince(time_t t) { emptySince_.store(t); }

  // The member who built the room and his address: both empty for a room that nobody
  // holds (a system room, a configured room, a room of another node). Set before the
  // room is linked into the registry.
  void SetHolder(const std::string& name, const std::string& address);
  bool IsHeld() const;
  void HolderOf(std::string& name, std::string& address) const;
  // True when the room is held by name, or from address (an empty text matches nothing).
  bool HeldBy(const std::string& name, const std::string& address) const;

  CPasswordList& Users() { return users_; }
  CRoomHistory& History() { return history_; }

 private:
  std::string kind_ GUARDED_BY(textMutex_);
  std::string background_ GUARDED_BY(textMutex_);
  std::string holderName_ GUARDED_BY(textMutex_);
  std::string holderAddress_ GUARDED_BY(textMutex_);
  std::atomic<int> people_{0};
  std::atomic<int> permanent_;
  std::atomic<int> locked_{0};
  std::atomic<time_t> emptySince_;
  CPasswordList users_;
  CRoomHistory history_;
};

using RoomRef = std::shared_ptr<CRoomSession>;

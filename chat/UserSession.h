// CUserSession: one logged-on user in one place (the logon list or one room).
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "chat/NamedItem.h"

class CTextBuffer;

// The room name that stands for "in no room" (the logon list).
extern const char kNoRoomName[];  // "pRoomName"
// The answer to an ignore that finds the ignore list full.
extern const char kIgnoreListFull[];

// A user record. Lists hold records by shared reference. A list that removes a record
// hands it to the retire step (chat/Retire.h), which posts what TakeRetirement returns
// once no list lock is held; the destructor only frees memory. Name, password and key come from
// CNamedItem. Flags are atomics changed in place.
class CUserSession : public CNamedItem {
 public:
  // Absent texts become empty strings; colour is cut to 19 bytes; both times are now.
  CUserSession(const char* name, const char* password, const char* roomKey,
               const char* colour, const char* roomName, const char* nodeId,
               const char* sessionKey, int number, const char* address);
  ~CUserSession() override = default;

  // What the retire step does for this record once it is removed.
  struct CRetirement {
    // Announce-on-removal is 1 and the removal mode 0: the leave line (when in a room)
    // and the ET node record.
    bool announce = false;
    // In a room (not "pRoomName"): the user is counted out of it.
    bool countOut = false;
  };
  // The record's retirement, once: every later call returns nothing to do.
  CRetirement TakeRetirement();

  std::string RoomKey() const;
  std::string RoomName() const;
  std::string NodeId() const;
  std::string Colour() const;
  std::string Address() const;
  bool InNoRoom() const;  // room name is "pRoomName"
  // Exact comparisons without copies.
  bool OnNode(const char* node) const { return node != nullptr && nodeId_ == node; }
  bool InRoomNamed(const char* name) const { return name != nullptr && roomName_ == name; }

  time_t LastActivity() const { return lastActivity_.load(); }
  void Touch() { lastActivity_.store(time(nullptr)); }
  void SetLastActivity(time_t t) { lastActivity_.store(t); }  // for expiry tests
  time_t EnteredTime() const { return enteredTime_; }

  int RemovalMode() const { return removalMode_.load(); }
  void SetRemovalMode(int mode) { removalMode_.store(mode); }
  int Number() const { return number_.load(); }
  void SetNumber(int n) { number_.store(n); }
  int MaySpeak() const { return maySpeak_.load(); }
  void SetMaySpeak(int v) { maySpeak_.store(v); }
  int IsManager() const { return isManager_.load(); }
  void SetIsManager(int v) { isManager_.store(v); }
  // 0 online, 1 busy, 2 hidden.
  int Presence() const { return presence_.load(); }
  void SetPresence(int v) { presence_.store(v); }

  // The most names an ignore list holds.
  static constexpr size_t kIgnoreLimit = 100;
  // Adds name to the ignore list unless present, and sends this user the
  // confirmation (MSG_IGNORING_FROM ' "name" ***'); with no name sends
  // MSG_IGNORE_REQUIRES. A new name for a list of kIgnoreLimit names is not added and
  // the user is told the list is full (kIgnoreListFull). All go through the server's
  // private delivery. Returns 0 only for the full list.
  int Ignore(const char* name);
  // Removes the first entry equal to name.
  void Unignore(const char* name);
  // 1 when the ignore list holds name.
  int IsIgnored(const char* name) const;
  std::vector<std::string> IgnoreList() const;

  // The width in CSS pixels of the screen the user logged on from (0: not told); the
  // chat window takes its layout from it.
  int ScreenWidth() const { return screenWidth_.load(); }
  void SetScreenWidth(int width) { screenWidth_.store(width); }

  // Whether CSessionCount counted this record as a guest when a list linked it.
  bool CountedAsGuest() const { return countedAsGuest_.load(); }
  void SetCountedAsGuest(bool v) { countedAsGuest_.store(v); }

 private:
  const std::string roomKey_;
  const std::string roomName_;
  const std::string nodeId_;
  const std::string colour_;
  const std::string address_;
  const time_t enteredTime_;
  std::atomic<time_t> lastActivity_;
  std::atomic<int> removalMode_{0};
  std::atomic<int> number_;
  std::atomic<int> maySpeak_{1};
  std::atomic<int> isManager_{0};
  std::atomic<int> presence_{0};
  const int announceOnRemoval_ = 1;
  std::atomic<bool> retired_{false};
  std::atomic<bool> countedAsGuest_{false};
  std::atomic<int> screenWidth_{0};
  std::vector<std::string> ignored_ GUARDED_BY(textMutex_);
};

using UserRef = std::shared_ptr<CUserSession>;

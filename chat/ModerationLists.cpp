#include "chat/ModerationLists.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "chat/Cycle.h"
#include "chat/NameRules.h"
#include "chat/RoomList.h"
#include "chat/UserSession.h"
#include "foundation/Console.h"
#include "foundation/TextBuffer.h"
#include "foundation/TextLines.h"

const char kManagerListFile[] = "managerlist.txt";

// ---------------------------------------------------------------------------------
// Kick and ban lists

CTimedTextList::CTimedTextList() : lastSweep_(time(nullptr)) {}

void CTimedTextList::Add(const char* text) {
  if (text == nullptr || (refuseEmpty_ && *text == '\0')) return;
  entries_.push_front(Entry{text, time(nullptr)});
}

bool CTimedTextList::Find(const char* text) const {
  if (text == nullptr || *text == '\0') return false;
  for (const Entry& e : entries_)
    if (e.text == text) return true;
  return false;
}

void CTimedTextList::RemoveOlderThan(int seconds) {
  time_t now = time(nullptr);
  // With the last sweep at 1000, a call at 1050 returns and a call at 1051 sweeps. A skipped call
  // leaves entries in place even when they are past their age.
  if (now <= lastSweep_ + 50) return;
  lastSweep_ = now;
  // With now 2000 and seconds 600, an entry added at 1400 stays and one added at 1399 goes. The
  // whole list is tested, because AddAt can put an older time in front of newer ones.
  entries_.remove_if([&](const Entry& e) { return e.added < now - seconds; });
}

int CTimedTextList::Count() const { return static_cast<int>(entries_.size()); }

std::vector<std::pair<std::string, time_t>> CTimedTextList::Entries() const {
  std::vector<std::pair<std::string, time_t>> out;
  for (const Entry& e : entries_) out.emplace_back(e.text, e.added);
  return out;
}

void CTimedTextList::AddAt(const char* text, time_t added) {
  if (text == nullptr || (refuseEmpty_ && *text == '\0')) return;
  // Text and time must both match to count as a repeat: the same text stamped 100 and 105 makes
  // two entries, which age separately.
  for (const Entry& e : entries_)
    if (e.added == added && e.text == text) return;
  entries_.push_front(Entry{text, added});
}

void CTimedTextList::AgeForTest(int seconds) {
  for (Entry& e : entries_) e.added -= seconds;
  // Without this the 50 s gate in RemoveOlderThan could still be shut, and the aged entries would
  // stay.
  lastSweep_ -= seconds;
}

// ---------------------------------------------------------------------------------
// Manager list

namespace {
bool Present(const char* text) { return text != nullptr && *text != '\0'; }
}  // namespace

CManagerList::CManagerList() : lock_(LockFamily::kManagers, "n2manager", kObjectLockBaseMs, 10) {}

bool CManagerList::IsManager(const char* name, const char* roomName) {
  if (!Present(name) || !Present(roomName)) return false;
  CLockGuard guard(lock_);
  // Failing to get the lock answers "not a manager", so rights are withheld rather than granted.
  if (!guard) return false;
  for (const Entry& e : entries_)
    if (e.name == name && e.room == roomName) return true;
  return false;
}

void CManagerList::AddManager(const char* name, const char* roomName) {
  // Empty texts are let in here, but ToText leaves such pairs out, so they live in memory only.
  if (name == nullptr || roomName == nullptr) return;
  // A control byte would split the entry's line in managerlist.txt into forged lines.
  if (HasControlByte(name) || HasControlByte(roomName)) return;
  CLockGuard guard(lock_);
  if (!guard) return;
  for (const Entry& e : entries_)
    if (e.name == name && e.room == roomName) return;
  entries_.push_front(Entry{name, roomName});
}

void CManagerList::RemoveManager(const char* name, const char* roomName) {
  if (name == nullptr || roomName == nullptr) return;
  CLockGuard guard(lock_);
  if (!guard) return;
  entries_.remove_if([&](const Entry& e) { return e.name == name && e.room == roomName; });
}

void CManagerList::RemoveRoomManagers(const char* roomName) {
  if (roomName == nullptr) return;
  CLockGuard guard(lock_);
  if (!guard) return;
  entries_.remove_if([&](const Entry& e) { return e.room == roomName; });
}

std::string CManagerList::FindRoomManager(const char* roomName) {
  if (!Present(roomName)) return "";
  CLockGuard guard(lock_);
  if (!guard) return "";
  // New pairs go in at the head, so the first match is the one added last.
  for (const Entry& e : entries_)
    if (e.room == roomName) return e.name;
  return "";
}

bool CManagerList::WalkEntries(
    const std::function<void(const std::string&, const std::string&)>& walk) {
  CLockGuard guard(lock_);
  if (!guard) return false;
  for (const Entry& e : entries_) walk(e.name, e.room);
  return true;
}

void CManagerList::ToText(CTextBuffer& buffer) {
  CLockGuard guard(lock_);
  if (!guard) return;
  for (const Entry& e : entries_) {
    try {
      if (e.name.empty() || e.room.empty()) continue;
      buffer.Append((e.name + ":" + e.room + "\n").c_str());
    } catch (const std::exception&) {
      CatchLine("CManagerListToBuffer");
    }
  }
}

int CManagerList::Count() {
  CLockGuard guard(lock_);
  if (!guard) return 0;
  return static_cast<int>(entries_.size());
}

std::vector<std::pair<std::string, std::string>> CManagerList::Entries() {
  std::vector<std::pair<std::string, std::string>> out;
  CLockGuard guard(lock_);
  if (!guard) return out;
  for (const Entry& e : entries_) out.emplace_back(e.name, e.room);
  return out;
}

void CManagerList::LoadFile(const char* path) {
  ForEachTextLine(path, 198, [this](const char* line, size_t len) {
    // The shortest usable line is "a:b", three bytes.
    if (len < 3) return;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return;
    // The first colon divides the line: "ann:Hall:2" gives the name "ann" and the room "Hall:2".
    // Overlong parts are cut, not refused.
    std::string name(line, std::min<size_t>(colon - line, 20));
    std::string room(colon + 1);
    if (room.size() > 169) room.resize(169);
    if (name.empty() || room.empty()) return;
    // The rooms must be registered before the list is loaded, since a pair whose room is not found
    // is dropped. The lookup uses the room name as already cut to 169 bytes.
    if (RoomRegistry() == nullptr || !RoomRegistry()->FindByName(room.c_str())) return;
    AddManager(name.c_str(), room.c_str());
  });
}

// Writes a new file beside the old one and renames it over, so a failure part-way
// leaves the old list whole. Saves run one at a time and each takes its snapshot after
// the previous save has renamed its file: the last file on disk is always the newest
// snapshot, never an older one renamed late.
bool CManagerList::SaveFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  CMutexLock saving(saveMutex_);
  CTextBuffer text;
  ToText(text);
  static std::atomic<int> saves{0};
  std::string temp = std::string(path) + ".tmp" + std::to_string(getpid()) + "." +
                     std::to_string(saves.fetch_add(1));
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.CStr(), 1, text.Length(), f) == text.Length();
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// CRoomHistory: the last lines that everybody in a room heard, kept so that a user who
// enters later sees them first. Bounded in lines and in bytes, per room and for all
// rooms together; memory only.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "chat/Line.h"
#include "foundation/Mutex.h"

class CRoomHistory {
 public:
  // At most this many lines are kept, whatever the setting says, and at most
  // kByteLimit bytes of their texts.
  static constexpr size_t kLineLimit = 200;
  static constexpr size_t kByteLimit = 64 * 1024;
  // All rooms' histories together keep at most this many bytes of texts.
  static constexpr size_t kTotalByteLimit = 16 * 1024 * 1024;

  // The bytes that all histories keep now.
  static size_t TotalBytes() { return total_.load(); }

  // [rooms] history_lines, cut to kLineLimit; 0 (the default) keeps nothing.
  static size_t ConfiguredLines();

  explicit CRoomHistory(size_t lines) : capacity_(lines < kLineLimit ? lines : kLineLimit) {}
  ~CRoomHistory();
  CRoomHistory(const CRoomHistory&) = delete;
  CRoomHistory& operator=(const CRoomHistory&) = delete;

  // Keeps line (a room line, as it was delivered), dropping this room's oldest lines
  // beyond the bounds. A line counts the bytes of its to, from, text and colour; one
  // larger than kByteLimit alone is not kept, nor one that the other rooms leave no room
  // for.
  // Safe from any thread.
  void Add(Line line);
  // The kept lines, oldest first. Safe from any thread.
  std::vector<Line> Lines() const;

 private:
  static size_t SizeOf(const Line& line);

  const size_t capacity_;
  mutable CMutex mutex_;
  std::deque<Line> lines_ GUARDED_BY(mutex_);
  size_t bytes_ GUARDED_BY(mutex_) = 0;

  static std::atomic<size_t> total_;  // the bytes_ of every history
};

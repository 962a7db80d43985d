#include "chat/RoomHistory.h"

#include "foundation/Settings.h"

size_t CRoomHistory::ConfiguredLines() {
  int lines = GetSettingInt("rooms", "history_lines");
  return lines > 0 ? static_cast<size_t>(lines) : 0;
}

size_t CRoomHistory::SizeOf(const HistoryLine& line) {
  return line.to.size() + line.from.size() + line.text.size() + line.colour.size();
}

void CRoomHistory::Add(HistoryLine line) {
  if (capacity_ == 0) return;
  const size_t size = SizeOf(line);
  if (size > kByteLimit) return;
  std::lock_guard<std::mutex> guard(mutex_);
  while (!lines_.empty() && (lines_.size() >= capacity_ || bytes_ + size > kByteLimit)) {
    bytes_ -= SizeOf(lines_.front());
    lines_.pop_front();
  }
  bytes_ += size;
  lines_.push_back(std::move(line));
}

std::vector<HistoryLine> CRoomHistory::Lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return {lines_.begin(), lines_.end()};
}

// CSentLines: the line messages this node sent, numbered upwards from 1 per instance and
// kept for a while, so that a node that missed some (the bus went away, a message was
// dropped) can have them again. Kept: the lines of the last maxAgeMs, at most kMaxLines
// of them and kMaxBytes of text; older ones are forgotten first.
//
// Besides the kept lines it remembers, for each second that had lines (the last
// kMarks of them), the first number said in it: a node that asks for the lines said
// since it started learns which of the forgotten ones it was owed.
// Not thread-safe: the caller serialises the calls.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class CSentLines {
 public:
  static constexpr size_t kMaxLines = 65536;
  static constexpr size_t kMaxBytes = 16u << 20;
  static constexpr size_t kMarks = 4096;

  struct Line {
    uint64_t number = 0;
    long long timeMs = 0;
    std::string text;  // the line message as the delivery wrote it
  };

  explicit CSentLines(long long maxAgeMs) : maxAgeMs_(maxAgeMs) {}

  // Numbers and keeps text, said at nowMs; returns its number. A time earlier than the
  // last line's (the clock stepped back) is taken as the last line's.
  const Line& Add(std::string text, long long nowMs);
  // The number of the last line (0 before the first).
  uint64_t Last() const { return next_ - 1; }

  // What a node that asks for the lines from number `from` on, said at sinceMs or later
  // (0: all), is to get: the lines from `first` on, resent. Those before `owed` are not
  // its (said before it started), those from `owed` to `first` are gone.
  struct Resend {
    uint64_t owed = 0;
    uint64_t first = 0;
    std::vector<const Line*> lines;  // valid until the next call
  };
  Resend Since(uint64_t from, long long sinceMs, long long nowMs);

  size_t Kept() const { return kept_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  void Forget(long long nowMs);
  // The first number said at sinceMs or later that is no longer kept, as the marks tell.
  uint64_t FirstForgottenSince(long long sinceMs) const;

  const long long maxAgeMs_;
  uint64_t next_ = 1;
  long long lastMs_ = 0;
  std::deque<Line> kept_;
  size_t bytes_ = 0;
  std::deque<std::pair<long long, uint64_t>> marks_;  // (second, its first number)
  bool marksDropped_ = false;                         // the first mark is not number 1
};

#include "cluster/SentLines.h"

#include <algorithm>

const CSentLines::Line& CSentLines::Add(std::string text, long long nowMs) {
  const long long at = std::max(nowMs, lastMs_);
  lastMs_ = at;
  const uint64_t number = next_++;
  if (marks_.empty() || marks_.back().first != at / 1000) {
    marks_.emplace_back(at / 1000, number);
    if (marks_.size() > kMarks) {
      marks_.pop_front();
      marksDropped_ = true;
    }
  }
  bytes_ += text.size();
  kept_.push_back(Line{number, at, std::move(text)});
  Forget(at);
  return kept_.back();
}

void CSentLines::Forget(long long nowMs) {
  // A line is far below kMaxBytes (a message is at most 1 MiB): the newest always stays
  // on Add, where it is not old either.
  while (!kept_.empty() && (nowMs - kept_.front().timeMs > maxAgeMs_ || kept_.size() > kMaxLines ||
                            bytes_ > kMaxBytes)) {
    bytes_ -= kept_.front().text.size();
    kept_.pop_front();
  }
}

uint64_t CSentLines::FirstForgottenSince(long long sinceMs) const {
  // Marks are per second: the lines of the second that holds sinceMs are taken as said
  // before it.
  const long long second = (sinceMs + 999) / 1000;
  auto it = std::lower_bound(marks_.begin(), marks_.end(), second,
                             [](const auto& mark, long long s) { return mark.first < s; });
  if (it == marks_.end()) return next_;
  // Before the oldest mark left: which of the lines before it were owed is not known.
  if (it == marks_.begin() && marksDropped_ && it->first > second) return 1;
  return it->second;
}

CSentLines::Resend CSentLines::Since(uint64_t from, long long sinceMs, long long nowMs) {
  Forget(nowMs);
  Resend r;
  const uint64_t oldest = kept_.empty() ? next_ : kept_.front().number;
  uint64_t owed = 1;
  if (sinceMs > 0) {
    if (!kept_.empty() && sinceMs >= kept_.front().timeMs) {
      auto it = std::lower_bound(kept_.begin(), kept_.end(), sinceMs,
                                 [](const Line& l, long long t) { return l.timeMs < t; });
      owed = it == kept_.end() ? next_ : it->number;
    } else {
      owed = std::min(FirstForgottenSince(sinceMs), oldest);
    }
  }
  r.owed = std::min(std::max(owed, from), next_);
  r.first = std::max(r.owed, oldest);
  for (const Line& line : kept_)
    if (line.number >= r.first) r.lines.push_back(&line);
  return r;
}

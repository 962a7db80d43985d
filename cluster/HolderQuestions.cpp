#include "cluster/HolderQuestions.h"

#include <chrono>

namespace {
long long SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

CHolderQuestions::CHolderQuestions(Limits limits, std::function<long long()> now)
    : limits_(limits), now_(now ? std::move(now) : std::function<long long()>(SteadyMs)) {}

void CHolderQuestions::Keep(const std::string& key, const std::string& node, long long now) {
  if (kept_.size() >= limits_.cacheMost)
    for (auto it = kept_.begin(); it != kept_.end();)
      it = it->second.until <= now ? kept_.erase(it) : std::next(it);
  if (kept_.size() >= limits_.cacheMost) kept_.erase(kept_.begin());
  kept_[key] = Kept{node, now + (node.empty() ? limits_.negativeMs : limits_.positiveMs)};
}

std::string CHolderQuestions::Holder(const std::string& key, int peers, const Ask& ask) {
  CMutexLock lock(mutex_);
  const long long start = now_();
  auto kept = kept_.find(key);
  if (kept != kept_.end()) {
    if (kept->second.until > start) return kept->second.node;
    kept_.erase(kept);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.waitMs);
  auto shared = asked_.find(key);
  if (shared != asked_.end()) {
    // Another thread asks already: its answer serves this request too.
    const long long question = shared->second;
    while (!stopped_ && pending_.count(question) && wake_.WaitUntil(mutex_, deadline)) {
    }
    kept = kept_.find(key);
    return kept != kept_.end() ? kept->second.node : std::string();
  }
  if (stopped_ || static_cast<int>(pending_.size()) >= limits_.inFlight) return "";
  if (start - secondStart_ >= 1000) {
    secondStart_ = start;
    askedThisSecond_ = 0;
  }
  if (askedThisSecond_ >= limits_.perSecond) return "";
  ++askedThisSecond_;
  const long long question = ++nextQuestion_;
  pending_[question] = Pending{key, "", peers, 0, false};
  asked_[key] = question;

  lock.Unlock();
  const bool sent = ask(key, question);
  lock.Lock();
  if (sent)
    while (!stopped_ && !pending_[question].answered && wake_.WaitUntil(mutex_, deadline)) {
    }
  const std::string node = pending_[question].node;
  pending_.erase(question);
  asked_.erase(key);
  // A question that could not go is not kept: the next request asks again.
  if (sent && !stopped_) Keep(key, node, now_());
  wake_.SignalAll();
  return node;
}

void CHolderQuestions::Answered(long long question, const std::string& key, const std::string& node,
                                bool held) {
  CMutexLock guard(mutex_);
  auto it = pending_.find(question);
  if (it == pending_.end() || it->second.key != key || it->second.answered || node.empty()) return;
  Pending& p = it->second;
  if (held)
    p.node = node;
  else if (++p.noes < p.peers)
    return;
  p.answered = true;
  wake_.SignalAll();
}

void CHolderQuestions::Stop() {
  CMutexLock guard(mutex_);
  stopped_ = true;
  wake_.SignalAll();
}

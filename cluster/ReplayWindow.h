// CReplayWindow: the sequence numbers already taken from each sender (a node's
// instance on one subject). A sender numbers its messages upwards; a message is taken
// once: a number seen before, or one more than kWidth below the highest seen, is
// refused. The window keeps a little disorder (two threads of one sender publishing at
// once) without letting a captured message be taken twice.
//
// Bounded: at most kSenders senders are remembered; past that the one heard from least
// recently is forgotten (the envelope's time window then refuses its old messages).
// Not thread-safe: the caller serialises the calls.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>

class CReplayWindow {
 public:
  static constexpr uint64_t kWidth = 1024;
  static constexpr size_t kSenders = 1024;

  // True (and sequence noted) when sender has not used sequence yet.
  bool Take(const std::string& sender, uint64_t sequence);
  size_t Senders() const { return senders_.size(); }

 private:
  struct Sender {
    uint64_t highest = 0;
    std::bitset<kWidth> seen;  // bit i: highest - i was taken
    uint64_t lastUse = 0;
  };
  std::map<std::string, Sender> senders_;
  uint64_t uses_ = 0;
};

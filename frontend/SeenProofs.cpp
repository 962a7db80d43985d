/*
 * Remembers accepted proofs by their first 16 decoded bytes until they expire. FirstUse drops
 * expired entries, checks and inserts under one lock, so two threads offering the same proof
 * cannot both succeed. The map answers membership, the heap gives the order of expiry.
 */
#include "frontend/SeenProofs.h"

#include <cstring>

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

size_t CSeenProofs::KeyHash::operator()(const Key& key) const {
  // The key is an HMAC: its bytes are uniform already.
  size_t h = 0;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

CSeenProofs::CSeenProofs(size_t capacity, long long window)
    : capacity_(capacity), window_(window) {}

void CSeenProofs::DropExpired(long long now) {
  while (!expiries_.empty() && expiries_.top().first < now) {
    auto it = seen_.find(expiries_.top().second);
    if (it != seen_.end() && it->second == expiries_.top().first) seen_.erase(it);
    expiries_.pop();
  }
}

bool CSeenProofs::FirstUse(const std::string& proof, long long time, long long now) {
  Key key{};
  if (proof.size() < 2 * key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // Either letter case decodes to the same key, so respelling a proof does not make it new; "a3"
    // gives 10 * 16 + 3 = 163.
    int high = HexDigit(proof[2 * i]), low = HexDigit(proof[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<uint8_t>(high * 16 + low);
  }
  const long long expires = time + window_;
  CMutexLock guard(mutex_);
  DropExpired(now);
  // With a window of 300, a proof of time 1000 can be taken at 1300 but not at 1301.
  if (expires < now || seen_.count(key) != 0 || seen_.size() >= capacity_) return false;
  seen_.emplace(key, expires);
  expiries_.emplace(expires, key);
  return true;
}

size_t CSeenProofs::Size() {
  CMutexLock guard(mutex_);
  return seen_.size();
}

CSeenProofs& SeenPeerProofs() {
  static CSeenProofs proofs(CSeenProofs::kCapacity, 300);
  return proofs;
}

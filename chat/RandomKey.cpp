#include "chat/RandomKey.h"

#include <ctime>
#include <random>

#include "foundation/Mutex.h"

namespace {
constexpr int kRandomDraws = 64;
}  // namespace

int RandomKeyNumber() {
  static CMutex mutex;
  static std::minstd_rand generator GUARDED_BY(mutex)(static_cast<unsigned>(time(nullptr)));
  CMutexLock guard(mutex);
  return static_cast<int>(generator() % kKeyNumbers) + 1;
}

// Random draws find a free number at once while the list is sparse; the pass covers
// the rest, so a nearly full list still finds its last free number.
int FreeKeyNumber(const std::function<bool(int)>& inUse, int limit) {
  if (limit < 1 || limit > kKeyNumbers) limit = kKeyNumbers;
  for (int i = 0; i < kRandomDraws; ++i) {
    int n = (RandomKeyNumber() - 1) % limit + 1;
    if (!inUse(n)) return n;
  }
  int start = RandomKeyNumber() - 1;
  for (int i = 0; i < limit; ++i) {
    int n = (start + i) % limit + 1;
    if (!inUse(n)) return n;
  }
  return 0;
}

void MarkKeyNumber(std::vector<bool>& used, const std::string& key) {
  if (key.empty() || key.size() > 5 || key[0] == '0') return;
  int n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return;
    n = n * 10 + (c - '0');
  }
  if (n <= kKeyNumbers && static_cast<size_t>(n) < used.size()) used[n] = true;
}

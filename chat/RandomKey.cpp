#include "chat/RandomKey.h"

#include <ctime>
#include <mutex>
#include <random>

int RandomKeyNumber() {
  static std::mutex mutex;
  static std::minstd_rand generator(static_cast<unsigned>(time(nullptr)));
  std::lock_guard<std::mutex> guard(mutex);
  return static_cast<int>(generator() % 32768) + 1;
}

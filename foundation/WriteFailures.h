// CWriteFailures: tells the console about files that cannot be written, without
// flooding it.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

#include "foundation/Mutex.h"

// Prints "Can't write <path>: <reason>\n" at most once per file and hour. Holds at most
// capacity paths: an hour-old entry is dropped when room is needed, else the entry
// reported longest ago. Safe from any thread (one internal mutex, a leaf lock).
class CWriteFailures {
 public:
  using Clock = std::function<time_t()>;
  static constexpr time_t kQuietSeconds = 3600;

  // clock gives seconds since 1970 (the system clock when empty).
  explicit CWriteFailures(size_t capacity = 1024, Clock clock = {});
  CWriteFailures(const CWriteFailures&) = delete;
  CWriteFailures& operator=(const CWriteFailures&) = delete;

  // Reports that path could not be written because of error (an errno value). Returns
  // true when the line was printed, false when this path was reported within the hour.
  bool Report(const std::string& path, int error);

 private:
  const size_t capacity_;
  const Clock clock_;
  CMutex mutex_;
  std::unordered_map<std::string, time_t> reported_ GUARDED_BY(mutex_);
};

// The process-wide reporter of the log, memo and evidence writers.
CWriteFailures& WriteFailures();

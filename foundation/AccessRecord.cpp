/*
 * Turns the record of a finished request into one text line and hands it to the access log.
 * AccessLine does the formatting from its arguments alone; WriteAccessRecord supplies the clock
 * readings.
 */
#include "foundation/AccessRecord.h"

#include <cstdio>

#include "foundation/Logs.h"
#include "foundation/Settings.h"

std::string AccessLine(const CAccessRecord& record, time_t wall, double seconds) {
  tm t{};
  gmtime_r(&wall, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &t);
  // Every byte outside printable ASCII as %XX, so that a line stays one line of fields.
  std::string path;
  // The copy ends at the first '?', so "/a b?x=1" is written as "/a%20b".
  for (const char* p = record.path.c_str(); *p && *p != '?' && path.size() < 512; ++p) {
    // Without the unsigned cast, bytes from 0x80 up could turn negative and print as more than two
    // hex digits.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c > 0x20 && c < 0x7f) {
      path += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      path += hex;
    }
  }
  if (path.empty()) path = "-";
  char tail[96];
  std::snprintf(tail, sizeof tail, " %d %llu %.3f", record.status,
                static_cast<unsigned long long>(record.bytes), seconds < 0 ? 0.0 : seconds);
  return std::string(stamp) + " " + record.client + " " + (record.post ? "POST " : "GET ") + path +
         tail;
}

void WriteAccessRecord(const CAccessRecord& record) {
  if (*GetSetting("log", "access") == '\0') return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 5.9 s to 7.1 s gives 2 - 0.8 = 1.2.
  double seconds = static_cast<double>(now.tv_sec - record.started.tv_sec) +
                   static_cast<double>(now.tv_nsec - record.started.tv_nsec) / 1e9;
  WriteAccessLog(AccessLine(record, time(nullptr), seconds));
}

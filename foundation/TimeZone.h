// A time zone of the system's zone files (/usr/share/zoneinfo, the TZif format of
// tzdata): the offset from UTC at any instant, transitions and daylight saving
// included, so the server can show and write times in [general] time_zone whatever
// zone the machine is set to. Immutable once loaded; safe from any thread.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CTimeZone {
 public:
  // The zone of the file folder/name, or nullptr when name is no zone name (letters,
  // digits, '/', '_', '-' and '+', at most 64 bytes, no "..", not starting with '/' or
  // '-') or the file is no zone file.
  static std::shared_ptr<const CTimeZone> Load(std::string_view name,
                                               const std::string& folder = "/usr/share/zoneinfo");
  // The zone of the TZif bytes (for tests), or nullptr when they are not one.
  static std::shared_ptr<const CTimeZone> FromBytes(std::string_view bytes);

  // Seconds east of UTC at when.
  long OffsetAt(time_t when) const;
  // The wall-clock time of when in this zone.
  tm WallClock(time_t when) const;

 private:
  // A rule for the instants after the last transition (the file's footer, a POSIX TZ
  // text such as "CST-8" or "EST5EDT,M3.2.0,M11.1.0").
  struct Rule {
    bool valid = false;
    long standard = 0;  // seconds east of UTC
    bool daylight = false;
    long summer = 0;
    int start[3] = {0, 0, 0}, end[3] = {0, 0, 0};  // month, week (5: last), weekday
    long startTime = 7200, endTime = 7200;         // seconds after local midnight
  };
  static bool ParseRule(std::string_view text, Rule& rule);
  long RuleOffset(time_t when) const;

  std::vector<long long> transitions_;  // ascending instants
  std::vector<long> offsets_;           // the offset from each transition on
  long initial_ = 0;                    // before the first transition
  Rule rule_;
};

// The zone that [general] time_zone names, or nullptr when it is empty (or names no
// zone: one console line says so, once per name). Loaded again when the setting
// changes. Safe from any thread.
std::shared_ptr<const CTimeZone> ConfiguredTimeZone();

// Time zones from the system's zone files, and [general] time_zone in every time the
// server shows or writes.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/Logs.h"
#include "foundation/Settings.h"
#include "foundation/TimeZone.h"

namespace {
time_t Utc(int year, int mon, int day, int h, int m, int s) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return timegm(&t);
}
}  // namespace

// Offsets from the transitions of the file, before the first and after the last one
// (from the file's rule), in both hemispheres.
TEST(TimeZone, OffsetsFollowTheZoneFile) {
  struct Case {
    const char* zone;
    time_t when;
    long hours;
  } cases[] = {
      {"Asia/Shanghai", Utc(2027, 1, 2, 12, 0, 0), 8},
      {"Asia/Shanghai", Utc(2045, 7, 1, 0, 0, 0), 8},
      {"America/New_York", Utc(2025, 1, 15, 12, 0, 0), -5},
      {"America/New_York", Utc(2025, 7, 15, 12, 0, 0), -4},
      {"America/New_York", Utc(2025, 3, 9, 6, 59, 59), -5},  // 01:59:59 EST
      {"America/New_York", Utc(2025, 3, 9, 7, 0, 0), -4},    // 03:00:00 EDT
      {"America/New_York", Utc(2025, 11, 2, 5, 59, 59), -4},
      {"America/New_York", Utc(2025, 11, 2, 6, 0, 0), -5},
      {"America/New_York", Utc(2045, 3, 12, 7, 0, 0), -4},  // past the file's transitions
      {"America/New_York", Utc(2045, 3, 12, 6, 59, 59), -5},
      {"America/New_York", Utc(2045, 12, 1, 0, 0, 0), -5},
      {"Australia/Sydney", Utc(2045, 1, 15, 0, 0, 0), 11},
      {"Australia/Sydney", Utc(2045, 7, 15, 0, 0, 0), 10},
      {"Europe/London", Utc(2025, 6, 1, 0, 0, 0), 1},
      {"UTC", Utc(2025, 6, 1, 0, 0, 0), 0},
      {"Etc/GMT-8", Utc(2025, 6, 1, 0, 0, 0), 8},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const CTimeZone> zone = CTimeZone::Load(c.zone);
    ASSERT_NE(zone, nullptr) << c.zone;
    EXPECT_EQ(zone->OffsetAt(c.when), c.hours * 3600) << c.zone << " " << c.when;
  }
  tm t = CTimeZone::Load("Asia/Kolkata")->WallClock(Utc(2025, 6, 1, 20, 0, 0));
  EXPECT_EQ(t.tm_mday * 10000 + t.tm_hour * 100 + t.tm_min, 20130) << "02:30 on June 2nd";
}

TEST(TimeZone, RefusesNamesOutsideTheZoneFolderAndFilesThatAreNoZones) {
  const std::string names[] = {
      "",     "../../etc/passwd", "/etc/passwd",     "Asia/../../../etc/passwd",
      "-x",   "Asia/Shang hai",   "Asia/Shanghai\n", "zone.tab",
      "Asia", "No/Such_Zone",     "Asia/Shanghai/",  std::string(65, 'A')};
  for (const std::string& name : names) EXPECT_EQ(CTimeZone::Load(name), nullptr) << name;
}

// A zone file cut at every offset or with bytes changed is read as no zone or as some
// zone, never past its end.
TEST(TimeZone, DamagedFilesAreReadWithinTheirBytes) {
  std::ifstream in("/usr/share/zoneinfo/America/New_York", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::shared_ptr<const CTimeZone> zone = CTimeZone::FromBytes(bytes.substr(0, cut));
    if (zone) zone->OffsetAt(Utc(2030, 1, 1, 0, 0, 0));
  }
  for (size_t at = 20; at < 44; ++at) {
    std::string changed = bytes;
    changed[at] = '\xff';
    std::shared_ptr<const CTimeZone> zone = CTimeZone::FromBytes(changed);
    if (zone) zone->OffsetAt(Utc(2030, 1, 1, 0, 0, 0));
  }
  EXPECT_NE(CTimeZone::FromBytes(bytes), nullptr);
}

// With [general] time_zone the chat lines' clock, the memo and manager-log stamps and
// the files' dates are that zone's; without it each keeps its old rule.
TEST(TimeZone, TheSettingGivesEveryTimeOneClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  const time_t when = Utc(2026, 12, 31, 20, 5, 9);
  struct Case {
    const char* settings;
    const char* clock;
    const char* managerEntry;
    const char* fileDate;
  } cases[] = {
      {"", "(08:05:09 PM)", "[01/Jan/2027:04:05:09]  kick \n", "2026Dec31"},
      {"[general]\ntime_zone = Asia/Shanghai\n", "(04:05:09 AM)", "[01/Jan/2027:04:05:09]  kick \n",
       "2027Jan01"},
      {"[general]\ntime_zone = America/New_York\n", "(03:05:09 PM)",
       "[31/Dec/2026:15:05:09]  kick \n", "2026Dec31"},
      {"[general]\ntime_zone = ../../etc/passwd\n", "(08:05:09 PM)",
       "[01/Jan/2027:04:05:09]  kick \n", "2026Dec31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    LoadSettingsFromText(std::string("[path]\ncurrent = /site\n") + c.settings);
    EXPECT_EQ(TimeTextAt(when), c.clock);
    EXPECT_EQ(ManagerLogEntry("kick", when), c.managerEntry);
    EXPECT_EQ(ChatLogPath("Lobby", when), std::string("/site/log/[C]Lobby") + c.fileDate + ".log");
    EXPECT_EQ(ManagerLogPath(when), std::string("/site/log/[M]") + c.fileDate + ".log");
    FreeSettings();
  }
}

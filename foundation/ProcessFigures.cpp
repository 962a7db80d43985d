/*
 * Reads the process's CPU time, start time, memory and descriptor figures from /proc.
 * ReadProcessFigures fetches the texts and hands them to parsers that work on plain strings, so
 * those can be run without /proc.
 */
#include "foundation/ProcessFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {
// A small file of /proc read whole ("" when it cannot be read).
std::string ReadProc(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  // Streamed to its end because files in /proc commonly report a size of 0.
  text << in.rdbuf();
  return text.str();
}

// The entries of /proc/self/fd, the one that reads them included.
uint64_t CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  uint64_t count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}
}  // namespace

bool ParseProcStat(const std::string& stat, long ticksPerSecond, long pageSize, uint64_t bootTime,
                   CProcessFigures& figures) {
  // The process name stands in parentheses and may itself hold blanks or ')', so only the last ')'
  // surely ends it.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || ticksPerSecond <= 0) return false;
  // After the name: field 3 (state) onwards; utime and stime are fields 14 and 15,
  // starttime 22 and rss 24.
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  // Fields 3 to 24 are 22 words, so field n sits at index n - 3: utime at 11, rss at 21.
  for (std::string field; fields.size() < 22 && rest >> field;) fields.push_back(field);
  if (fields.size() < 22) return false;
  auto number = [&](int field, unsigned long long& value) {
    const std::string& text = fields[static_cast<size_t>(field - 3)];
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the value, so negative text is refused separately.
    return end != text.c_str() && *end == '\0' && text[0] != '-';
  };
  unsigned long long utime, stime, start, rss;
  if (!number(14, utime) || !number(15, stime) || !number(22, start) || !number(24, rss))
    return false;
  // Reached only when all four numbers parsed, so a failure leaves figures untouched. At 100 ticks
  // a second, utime 250 and stime 50 give 3 seconds; a start of 1000 ticks is 10 seconds after
  // boot. rss counts pages, so 500 pages of 4096 bytes are 2048000 bytes.
  figures.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticksPerSecond);
  figures.startTime = static_cast<double>(bootTime) +
                      static_cast<double>(start) / static_cast<double>(ticksPerSecond);
  figures.residentBytes = rss * static_cast<uint64_t>(pageSize > 0 ? pageSize : 0);
  return true;
}

uint64_t BootTimeOf(const std::string& procStat) {
  std::istringstream lines(procStat);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("btime ", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

uint64_t MaxOpenFilesOf(const std::string& limits) {
  static const char kName[] = "Max open files";
  std::istringstream lines(limits);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kName, 0) != 0) continue;
    std::istringstream values(line.substr(sizeof kName - 1));
    // The soft limit is the first value after the name; the hard limit behind it is ignored.
    std::string soft;
    values >> soft;
    if (soft == "unlimited") return std::numeric_limits<uint64_t>::max();
    return std::strtoull(soft.c_str(), nullptr, 10);
  }
  return 0;
}

bool ReadProcessFigures(CProcessFigures& figures) {
  // Filled locally and copied at the end, so the caller's figures change only on success. An
  // unknown boot time fails the read, while unreadable descriptor counts just stay 0.
  CProcessFigures read;
  uint64_t boot = BootTimeOf(ReadProc("/proc/stat"));
  if (boot == 0 || !ParseProcStat(ReadProc("/proc/self/stat"), sysconf(_SC_CLK_TCK),
                                  sysconf(_SC_PAGESIZE), boot, read))
    return false;
  read.openFds = CountOpenFds();
  read.maxFds = MaxOpenFilesOf(ReadProc("/proc/self/limits"));
  figures = read;
  return true;
}

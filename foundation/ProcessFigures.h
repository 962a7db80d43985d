// The figures of this process that a metrics exporter reports for every program
// (Prometheus' process collector): CPU time, resident memory, descriptors, start time,
// read from /proc/self.
#pragma once

#include <cstdint>
#include <string>

struct CProcessFigures {
  double cpuSeconds = 0;  // user and system time
  uint64_t residentBytes = 0;
  uint64_t openFds = 0;
  uint64_t maxFds = 0;   // the soft limit of open files
  double startTime = 0;  // seconds since 1970
};

// Reads every figure now; false (the rest left as they are) when /proc/self/stat or
// /proc/stat cannot be read. Safe from any thread.
bool ReadProcessFigures(CProcessFigures& figures);

// The parts, pure for tests. A /proc/<pid>/stat line (its command name may hold
// blanks and parentheses: the fields count from the last ')'), with the clock ticks a
// second, the page size and the boot time (seconds since 1970) give cpuSeconds,
// residentBytes and startTime. False for a line that has not the fields.
bool ParseProcStat(const std::string& stat, long ticksPerSecond, long pageSize, uint64_t bootTime,
                   CProcessFigures& figures);
// The "btime" of /proc/stat; 0 when it has none.
uint64_t BootTimeOf(const std::string& procStat);
// The soft "Max open files" of /proc/<pid>/limits; 0 when it has none, UINT64_MAX for
// "unlimited".
uint64_t MaxOpenFilesOf(const std::string& limits);

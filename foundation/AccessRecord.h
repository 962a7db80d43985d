// CAccessRecord: what the access log ([log] access) says of one request, gathered while
// it is served and written as one line when it ends: at the last byte of a page, or
// when a message stream closes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct CAccessRecord {
  std::string client;  // the client's address
  bool post = false;   // POST; otherwise GET
  std::string path;    // as received; the query and anything unprintable are not written
  int status = 0;      // the status line's code; 0 when nothing was answered
  uint64_t bytes = 0;  // bytes sent to the client
  timespec started{};  // CLOCK_MONOTONIC when the connection was accepted
};

// The line: "<UTC time> <client> <GET|POST> <path> <status> <bytes> <seconds>", the
// path without its query (session keys travel there), every byte of it outside
// printable ASCII as %XX, at most 512 bytes of it, "-" when empty. Pure.
std::string AccessLine(const CAccessRecord& record, time_t wall, double seconds);

// Writes record's line with the time from its start until now. Nothing when [log]
// access is empty. Safe from any thread; holds no lock of the caller's.
void WriteAccessRecord(const CAccessRecord& record);

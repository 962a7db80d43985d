// CLineLimits: how fast a session, and all sessions of one client address, may send
// lines that reach other users (speech, whispers, pages, memos, announcing commands).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "chat/RateTable.h"

// Two token buckets stand behind every such line: the session's and its address's. A
// line is let through when the session's bucket has a token and then the address's has
// one; a line refused by its session takes nothing from its address, so one flooding
// session does not use up the address of the others. A limit whose rate or burst is 0
// is off. Safe from any thread.
class CLineLimits {
 public:
  struct Rates {
    int perMinute;
    int burst;
    bool On() const { return perMinute > 0 && burst > 0; }
  };
  enum Verdict { kAllowed, kRefusedBySession, kRefusedByAddress };

  // The built-in limits, far above the client's own pace of one line in 2 s.
  static constexpr Rates kSessionDefault{60, 10};
  static constexpr Rates kAddressDefault{300, 50};
  // Keys each table holds at most (CRateTable: about 150 bytes a key).
  static constexpr size_t kSessionKeys = 65536;
  static constexpr size_t kAddressKeys = 65536;

  CLineLimits(Rates session, Rates address, CRateTable::Clock clock = {});
  // The limits of [limits] lines_per_minute, line_burst, address_lines_per_minute and
  // address_line_burst; a setting that is missing, not a whole number from 0 to
  // 1000000 gives its default.
  static std::unique_ptr<CLineLimits> FromSettings();

  // Takes the tokens of one line of session from address.
  Verdict Take(std::string_view session, std::string_view address);

 private:
  std::unique_ptr<CRateTable> sessions_;   // null when the session limit is off
  std::unique_ptr<CRateTable> addresses_;  // null when the address limit is off
};

/*
 * Turns a typed line into a command code by matching its first word against 34 keywords, some
 * fixed and some read from the [text] settings. BuildTable makes a table that is not changed
 * afterwards, CurrentTable hands out shared references to it, and ParseCommand searches through
 * its own reference without holding the lock. An exact word wins, a unique beginning is accepted
 * as an abbreviation, and what follows is split in place into target and rest.
 */
#include "chat/CommandParser.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/Settings.h"

namespace {
struct Keyword {
  char word[20];  // at most 19 characters
  int code;
  bool takesTarget;
};

struct KeywordTable {
  Keyword entries[34];
};

// A [text] setting (null) or a fixed word, its code and whether it takes a target.
struct KeywordSource {
  const char* setting;
  const char* literal;
  int code;
  bool takesTarget;
};

// Order matters for a word that begins others: the search gives up at the second longer match, so
// the exact word must come before it. With MSG_COMMAND_ME set to ME, "/me" passes MESSAGE as one
// candidate, then matches ME before MEMO is reached.
const KeywordSource kSources[34] = {
    {"MSG_COMMAND_HELP", nullptr, kCmdHelp, true},
    {nullptr, "MLIST", kCmdMlist, false},
    {"MSG_COMMAND_IGNORE", nullptr, kCmdIgnore, true},
    {"MSG_COMMAND_JOIN", nullptr, kCmdJoin, true},
    {nullptr, "CREATE", kCmdJoin, true},
    {nullptr, "RM", kCmdRm, true},
    {nullptr, "MESSAGE", kCmdMessage, true},
    {nullptr, "SETMANAGER", kCmdSetManager, true},
    {nullptr, "REMOVEMANAGER", kCmdRemoveManager, true},
    {nullptr, "LOCKROOM", kCmdLockRoom, true},
    {nullptr, "FIND", kCmdFind, true},
    {nullptr, "UNLOCKROOM", kCmdUnlockRoom, true},
    {nullptr, "AUTHORIZE", kCmdAuthorize, true},
    {nullptr, "REFUSE", kCmdRefuse, true},
    {"MSG_COMMAND_LIST", nullptr, kCmdList, true},
    {"MSG_COMMAND_ME", nullptr, kCmdMe, false},
    {"MSG_COMMAND_MSG", nullptr, kCmdMsg, true},
    {"MSG_COMMAND_COLOR", nullptr, kCmdColor, true},
    {"MSG_COMMAND_USERS", nullptr, kCmdUsers, false},
    {"MSG_COMMAND_LOGON", nullptr, kCmdLogon, true},
    {"MSG_COMMAND_LOGOFF", nullptr, kCmdLogoff, false},
    {"MSG_COMMAND_EVIDENCE", nullptr, kCmdEvidence, false},
    {nullptr, "KICK", kCmdKick, false},
    {nullptr, "BAN", kCmdBan, false},
    {nullptr, "IP", kCmdIp, true},
    {nullptr, "STATS", kCmdStats, false},
    {nullptr, "RENAME", kCmdRename, false},
    {nullptr, "MEMO", kCmdMemo, true},
    {nullptr, "SETSTATE", kCmdSetState, false},
    {nullptr, "UNIG", kCmdUnig, false},
    {nullptr, "ESTOP", kCmdEstop, false},
    {nullptr, "UNESTOP", kCmdUnestop, false},
    {nullptr, "IGLIST", kCmdIglist, false},
    {nullptr, "WHOIS", kCmdWhois, false},
};

std::shared_ptr<const KeywordTable> BuildTable() {
  auto table = std::make_shared<KeywordTable>();
  for (int i = 0; i < 34; ++i) {
    const KeywordSource& s = kSources[i];
    const char* word = s.setting ? GetSetting("text", s.setting) : s.literal;
    Keyword& k = table->entries[i];
    // Longer words are cut to 19 bytes, and an empty setting leaves an entry that the search
    // skips. Typed words are upper-cased first, so a lower-case letter in a setting can never
    // match.
    std::strncpy(k.word, word, sizeof k.word - 1);
    k.word[sizeof k.word - 1] = '\0';
    k.code = s.code;
    k.takesTarget = s.takesTarget;
  }
  return table;
}

// The current table, built on first use. Parsers copy the reference and read their
// copy, so a rebuild never changes a table under a running parse.
std::mutex g_tableMutex;
std::shared_ptr<const KeywordTable> g_table;  // guarded by g_tableMutex

std::shared_ptr<const KeywordTable> CurrentTable() {
  std::lock_guard<std::mutex> guard(g_tableMutex);
  if (!g_table) g_table = BuildTable();
  return g_table;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next token at or after p: its start, and the position of the character that
// ended it (its terminator or the text's end). Nothing when only separators remain.
bool NextToken(char* p, char** start, char** end) {
  while (*p != '\0' && IsSeparator(*p)) ++p;
  if (*p == '\0') return false;
  *start = p;
  while (*p != '\0' && !IsSeparator(*p)) ++p;
  *end = p;
  return true;
}
}  // namespace

void ResetCommandTable() {
  // Built before the lock is taken, so parsers wait only for the pointer swap; a running parse
  // keeps the old table alive through its reference.
  auto fresh = BuildTable();
  std::lock_guard<std::mutex> guard(g_tableMutex);
  g_table = std::move(fresh);
}

int ParseCommand(char* text, char** target, char** rest) {
  char* unusedTarget = nullptr;
  char* unusedRest = nullptr;
  if (target == nullptr) target = &unusedTarget;
  if (rest == nullptr) rest = &unusedRest;
  *target = nullptr;
  *rest = nullptr;
  std::shared_ptr<const KeywordTable> table = CurrentTable();
  if (text == nullptr || *text == '\0') return kCmdNothing;
  if (*text != '/') {
    *rest = text;
    return kCmdSpeech;
  }

  char* start = nullptr;
  char* end = nullptr;
  // A lone slash is unknown, but separators after it are skipped, so "/ join" reads as "/join".
  if (!NextToken(text + 1, &start, &end)) return kCmdUnknown;
  // After the token: the position just past the character that ended it, or none.
  char* after = *end != '\0' ? end + 1 : nullptr;
  *end = '\0';
  for (char* c = start; *c != '\0'; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');

  const size_t length = std::strlen(start);
  const Keyword* winner = nullptr;
  const Keyword* candidate = nullptr;
  for (const Keyword& k : table->entries) {
    if (k.word[0] == '\0') continue;
    if (std::strcmp(k.word, start) == 0) {
      winner = &k;
      break;
    }
    // Among the fixed words "/REN" fits only RENAME, while "/RE" also fits REMOVEMANAGER and
    // REFUSE and is ambiguous.
    if (std::strlen(k.word) > length && std::strncmp(k.word, start, length) == 0) {
      if (candidate != nullptr) return kCmdAmbiguous;
      candidate = &k;
    }
  }
  if (winner == nullptr) winner = candidate;
  if (winner == nullptr) return kCmdUnknown;

  // For "/join lobby now" target becomes "lobby" and rest "now"; a keyword that takes no target
  // leaves everything after it to rest.
  if (winner->takesTarget && after != nullptr) {
    char* targetStart = nullptr;
    char* targetEnd = nullptr;
    if (NextToken(after, &targetStart, &targetEnd)) {
      after = *targetEnd != '\0' ? targetEnd + 1 : nullptr;
      *targetEnd = '\0';
      *target = targetStart;
    }
  }
  // Rest is one line: leading line breaks are dropped and the text ends at the next one. Spaces
  // stay, and an empty rest is left nullptr.
  if (after != nullptr) {
    while (*after == '\r' || *after == '\n') ++after;
    char* stop = after;
    while (*stop != '\0' && *stop != '\r' && *stop != '\n') ++stop;
    *stop = '\0';
    if (*after != '\0') *rest = after;
  }
  return winner->code;
}

#include "commands/CommandParser.h"

#include <cstring>
#include <memory>
#include <vector>

#include "commands/CommandTable.h"
#include "foundation/Mutex.h"

namespace {
struct Keyword {
  char word[20];  // at most 19 characters
  const CCommand* command;
};

// The typed word of each row of the command table, in its order.
struct KeywordTable {
  std::vector<Keyword> entries;
};

std::shared_ptr<const KeywordTable> BuildTable() {
  auto table = std::make_shared<KeywordTable>();
  for (const CCommand& c : CommandTable()) {
    const char* word = TypedWord(c);
    Keyword& k = table->entries.emplace_back();
    std::strncpy(k.word, word, sizeof k.word - 1);
    k.word[sizeof k.word - 1] = '\0';
    k.command = &c;
  }
  return table;
}

// The current table, built on first use. Parsers copy the reference and read their
// copy, so a rebuild never changes a table under a running parse.
CMutex g_tableMutex;
std::shared_ptr<const KeywordTable> g_table GUARDED_BY(g_tableMutex);

std::shared_ptr<const KeywordTable> CurrentTable() {
  CMutexLock guard(g_tableMutex);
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
  auto fresh = BuildTable();
  CMutexLock guard(g_tableMutex);
  g_table = std::move(fresh);
}

CParsedInput ParseCommand(char* text) {
  CParsedInput input;
  std::shared_ptr<const KeywordTable> table = CurrentTable();
  if (text == nullptr || *text == '\0') return input;
  if (*text != '/') {
    input.kind = InputKind::kSpeech;
    input.rest = text;
    return input;
  }

  input.kind = InputKind::kUnknown;
  char* start = nullptr;
  char* end = nullptr;
  if (!NextToken(text + 1, &start, &end)) return input;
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
    if (std::strlen(k.word) > length && std::strncmp(k.word, start, length) == 0) {
      if (candidate != nullptr) {
        input.kind = InputKind::kAmbiguous;
        return input;
      }
      candidate = &k;
    }
  }
  if (winner == nullptr) winner = candidate;
  if (winner == nullptr) return input;
  input.kind = InputKind::kCommand;
  input.command = winner->command;

  if (winner->command->takesTarget && after != nullptr) {
    char* targetStart = nullptr;
    char* targetEnd = nullptr;
    if (NextToken(after, &targetStart, &targetEnd)) {
      after = *targetEnd != '\0' ? targetEnd + 1 : nullptr;
      *targetEnd = '\0';
      input.target = targetStart;
    }
  }
  if (after != nullptr) {
    while (*after == '\r' || *after == '\n') ++after;
    char* stop = after;
    while (*stop != '\0' && *stop != '\r' && *stop != '\n') ++stop;
    *stop = '\0';
    if (*after != '\0') input.rest = after;
  }
  return input;
}

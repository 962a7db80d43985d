// The chat command parser on hostile typed lines (the input is the line, cut at its
// first zero byte as a form field is), with the sample site's command words.
//
// Checked: nothing is read or written outside the line (the sanitizers, on a copy of
// exactly its size); a row only for a command; target and rest are as each kind
// promises (none, or terminated texts inside the line, the target one token, the rest
// one line, after the target); and the typed word starts the word of its row.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandParser.h"
#include "commands/CommandTable.h"
#include "foundation/Settings.h"

namespace {
const char kWords[] =
    "[text]\n"
    "MSG_COMMAND_HELP = HELP\nMSG_COMMAND_IGNORE = IGNORE\nMSG_COMMAND_JOIN = JOIN\n"
    "MSG_COMMAND_LIST = LIST\nMSG_COMMAND_ME = ME\nMSG_COMMAND_MSG = MSG\n"
    "MSG_COMMAND_COLOR = COLOR\nMSG_COMMAND_USERS = USERS\nMSG_COMMAND_LOGON = LOGON\n"
    "MSG_COMMAND_LOGOFF = LOGOFF\nMSG_COMMAND_EVIDENCE = EVIDENCE\n";

void Require(bool condition, const char* what, const std::string& line) {
  if (condition) return;
  std::fprintf(stderr, "command parser: %s (line \"%s\")\n", what, line.c_str());
  std::abort();
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// p is a terminated text that starts inside [begin, end).
bool InsideAndTerminated(const char* p, const char* begin, const char* end) {
  return p >= begin && p < end && std::memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadSettingsFromText(kWords);
  ResetCommandTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();
  const size_t n = line.size() + 1;
  std::unique_ptr<char[]> text(new char[n]);
  std::memcpy(text.get(), line.c_str(), n);
  char* const begin = text.get();
  const char* const end = begin + n;

  CParsedInput input = ParseCommand(begin);
  const char* target = input.target;
  const char* rest = input.rest;

  if (input.kind != InputKind::kCommand) {
    Require(input.command == nullptr, "a row without a command", line);
  }
  if (input.kind == InputKind::kNothing || input.kind == InputKind::kUnknown ||
      input.kind == InputKind::kAmbiguous) {
    Require(target == nullptr && rest == nullptr, "target or rest with a failure", line);
    Require(input.kind != InputKind::kNothing || line.empty(), "nothing to do for a line with text",
            line);
    return 0;
  }
  if (input.kind == InputKind::kSpeech) {
    Require(line[0] != '/', "speech that starts with a slash", line);
    Require(target == nullptr && rest == begin && line == begin, "speech is not the whole line",
            line);
    return 0;
  }
  Require(input.kind == InputKind::kCommand && input.command != nullptr, "an unknown kind", line);
  Require(line[0] == '/', "a command without a slash", line);

  // The keyword: the first token after the slash, upper-cased by the parser in place.
  const char* word = begin + 1;
  while (IsSeparator(*word)) ++word;
  std::string typed = word;
  // With these settings every row's typed word is its own word.
  const bool matches = std::string(input.command->word).rfind(typed, 0) == 0;
  Require(!typed.empty() && matches, "the typed word does not start the word of its row", line);

  const char* after = word + typed.size();
  if (target != nullptr) {
    Require(InsideAndTerminated(target, begin, end) && target > after, "target outside the line",
            line);
    size_t length = std::strlen(target);
    Require(length > 0, "an empty target", line);
    for (size_t i = 0; i < length; ++i)
      Require(!IsSeparator(target[i]), "a blank in the target", line);
    after = target + length;
  }
  if (rest != nullptr) {
    Require(InsideAndTerminated(rest, begin, end) && rest > after, "rest outside the line", line);
    Require(*rest != '\0', "an empty rest", line);
    Require(std::strpbrk(rest, "\r\n") == nullptr, "a line end in the rest", line);
  }
  return 0;
}

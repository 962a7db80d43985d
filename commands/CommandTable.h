// The chat commands, one row each: the [text] setting that names the word a user types
// after '/', or the word itself, whether a target word follows it, whether it is under the
// line limits, and the handler that runs it. A new command is one row here and its
// handler in commands/.
#pragma once

#include <span>

struct CRequestContext;

// Runs a command for the request's context (speaker ctx.user, request's room ctx.room)
// with the parser's target word and rest (nullptr when absent). Safe from any request
// thread.
using CommandHandler = void (*)(CRequestContext& ctx, const char* target, const char* rest);

struct CCommand {
  // A [text] setting whose value is the typed word (none when missing: the row matches
  // nothing), or nullptr.
  const char* settingKey;
  // The command's name, upper case: the typed word unless settingKey is set.
  const char* word;
  // The token after the word is the target; else everything after the word is the rest.
  bool takesTarget;
  // The command reaches other users (a line, a room notice, a move that both rooms hear
  // of, a memo) or writes a file: it takes a token of the line limits first
  // (chat/LineLimits.h). The others answer the speaker alone.
  bool limited;
  // nullptr for a word the parser knows that does nothing in the chat form.
  CommandHandler handler;
};

// Every command in the order the parser tries them: the first row whose word equals the
// typed word wins, else the one row whose word starts with it.
std::span<const CCommand> CommandTable();

// The word a user types for command: its [text] setting's value ("" when missing), or
// its word. Reads the settings: the parser calls it once per row and cycle.
const char* TypedWord(const CCommand& command);

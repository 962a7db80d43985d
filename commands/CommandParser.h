// The chat command parser: "/word target rest" to a row of the command table
// (commands/CommandTable.h).
#pragma once

struct CCommand;

// What a chat line is.
enum class InputKind {
  kNothing,    // no text
  kUnknown,    // a slash and no word, or a word no row has
  kAmbiguous,  // the start of more than one row's word
  kSpeech,     // no slash first: the whole line is the rest
  kCommand,    // a row's word, or the start of exactly one
};

// A parsed line. target and rest point into the parsed text, or are nullptr.
struct CParsedInput {
  InputKind kind = InputKind::kNothing;
  const CCommand* command = nullptr;  // the row, for kCommand only
  char* target = nullptr;
  char* rest = nullptr;
};

// Parses text in place (terminators after the keyword and the target; the keyword
// upper-cased): pass a copy. The words are read from the [text] settings once, on the
// first call from any thread. Safe from any thread.
CParsedInput ParseCommand(char* text);

// Reads the words again from the current settings (start of each cycle, tests).
void ResetCommandTable();

// The chat command parser: "/word target rest" to a command code.
#pragma once

// Parser results beside the keyword codes.
enum CommandCode {
  kCmdNothing = 0,
  kCmdUnknown = 1,
  kCmdAmbiguous = 2,
  kCmdSpeech = 3,
  kCmdMe = 4,
  kCmdIgnore = 7,
  kCmdMsg = 8,
  kCmdHelp = 9,
  kCmdMlist = 10,
  kCmdList = 11,
  kCmdJoin = 12,  // JOIN and CREATE
  kCmdRm = 13,
  kCmdMessage = 14,
  kCmdSetManager = 15,
  kCmdRemoveManager = 16,
  kCmdLockRoom = 17,
  kCmdFind = 18,
  kCmdUnlockRoom = 19,
  kCmdAuthorize = 20,
  kCmdRefuse = 21,
  kCmdColor = 22,
  kCmdUsers = 23,
  kCmdLogon = 24,
  kCmdLogoff = 25,
  kCmdEvidence = 26,
  kCmdKick = 27,
  kCmdBan = 28,
  kCmdUnig = 29,
  kCmdIglist = 30,
  kCmdRename = 31,
  kCmdMemo = 32,
  kCmdSetState = 33,
  kCmdEstop = 34,
  kCmdUnestop = 35,
  kCmdWhois = 36,
  kCmdIp = 37,
  kCmdStats = 38,
};

// Parses text in place (terminators after the keyword and the target; the keyword
// upper-cased): pass a copy. target and rest point into text, or are nullptr.
// The keyword table is built once from the [text] settings, on the first call from any
// thread. Safe from any thread.
int ParseCommand(char* text, char** target, char** rest);

// Rebuilds the keyword table from the current settings (start of each cycle, tests).
void ResetCommandTable();

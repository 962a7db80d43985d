// CCycleSettings: the settings that requests and chat lines read, as typed values, read
// once per start-up cycle (ReadCycleSettings, chat/ChatGlobals.h) after the settings
// file is loaded. Each field names its [section] key; defaults, fallbacks and bounds are
// applied here, once, as the code that reads the field would apply them.
#pragma once

#include <string>

struct CCycleSettings {
  // Reads every field from the settings table now.
  static CCycleSettings FromTable();

  // [general]
  std::string managerName;    // ManagerName: the manager of every room ("": none)
  std::string fgcolor;        // the colour of system lines
  std::string bgcolor;        // page backgrounds
  std::string textcolor;      // page text
  std::string mainbgcolor;    // the message frame
  std::string onlinebgcolor;  // the user-list frame
  std::string formbgcolor;    // the input form
  std::string listcolor;      // room listings
  std::string siteUrl;        // site_url ("": this server's own logon page)
  // [network] session_timeout: seconds of silence before a user leaves (600 when missing
  // or not positive).
  int sessionTimeout = 600;
  // [accounts] check_wait, in milliseconds (10000 when missing or not positive).
  int accountWorkWaitMs = 10000;
  // [network] stream_heartbeat: seconds between two heartbeats of a message stream, at
  // most 3600; 0 (missing or not positive): none.
  int streamHeartbeat = 0;
  // [text]
  bool keepCharRefs = false;        // keep_char_refs is not 0
  bool keepTyped = false;           // keep_typed is not 0: lines show as typed, escaped
  bool links = false;               // links is not 0: web addresses in lines are links
  std::string msgSystem;            // MSG_SYSTEM: the sender of system lines
  std::string msgEnteredRoom;       // MSG_ENTERED_ROOM
  std::string msgLeftTheRoom;       // MSG_LEFT_THE_ROOM
  std::string msgJumpToOtherRoom;   // MSG_JUMP_TO_OTHER_ROOM
  std::string msgJumpToThisRoom;    // MSG_JUMP_TO_THIS_ROOM
  std::string msgEvidenceRecorded;  // MSG_EVIDENCE_RECORDED
  std::string msgIgnoringFrom;      // MSG_IGNORING_FROM
  std::string msgIgnoreRequires;    // MSG_IGNORE_REQUIRES
};

// The current cycle's settings. Between cycles (and before ReadCycleSettings has run)
// the settings table as it is now, read on every call. Safe from any thread: a cycle's
// settings are written only before its threads run.
const CCycleSettings& CycleSettings();

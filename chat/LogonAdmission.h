// The logon rules: whether a logon form becomes a user in the logon list, before any
// password is checked. The logon page renders the outcome (pages/Logon.cpp).
#pragma once

#include <string>

#include "chat/UserSession.h"

// Why a logon was not admitted. The page has one answer for each: a new refusal is one
// more value here and one more case there.
enum class LogonRefusal {
  kNone,     // admitted
  kBadName,  // the name (a guest's too) breaks the name rules (chat/NameRules.h)
  kBanned,   // the client's address is banned
  kKicked,   // the name was kicked
  kFull,     // past the node's session bounds
  kGaveUp,   // a lock wait, the guest numbers or the key draws gave up, or no cycle
             // lists: nothing is made and nothing is answered
};

// A logon form and where it comes from. Null texts read as empty.
struct CLogonRequest {
  std::string name;
  const char* password = "";
  const char* from = "";  // "yes": a logon without name or password is a guest's
  std::string address;    // the client's
  const char* node = "";  // this node's id
};

struct CLogonAdmission {
  LogonRefusal refusal = LogonRefusal::kGaveUp;
  std::string name;  // the name as checked: a guest's is "GUEST" and his number
  bool guest = false;
  UserRef user;  // kNone only: the new record, linked into the logon list
};

// Applies the logon rules in order: expired kicks and bans are dropped and the address
// and name looked up (under "KickBan"); a guest is numbered (every node from 1000,
// passing over numbers whose name is in a room, at most 1000 times); the name rules; the
// ban; the kick; then, under "Logon" so that no two logons share a key or pass the
// bounds together, the session bounds ([general] max_sessions users on the node, 20000
// when missing; for a guest [general] sessions_per_address live guests from one
// address, 0 or missing: no limit) and a fresh session key, and the new record
// (colour red, in no room) is linked into the logon list. Safe from any request thread.
CLogonAdmission AdmitLogon(const CLogonRequest& request);

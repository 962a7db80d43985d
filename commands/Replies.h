// Shared pieces of the chat commands: the speaker's reply, room notices and room lines,
// the manager tests, and the small text helpers the commands cut and clean with.
//
// Every delivery goes through DeliveryPort() and does nothing when no server runs. All
// functions are safe from any request thread: they take only the locks of the lists
// they consult (manager list, registry, user lists).
#pragma once

#include <cstdio>
#include <string>

#include "chat/Delivery.h"
#include "chat/NameRules.h"  // kEverybody, CleanTyped, NoMarkup
#include "chat/TypedText.h"
#include "chat/UserSession.h"

struct CRequestContext;

namespace commands {

// [general] nodeid and [general] ManagerName.
std::string NodeId();
std::string TopManagerName();
// [text] keep_char_refs is not 0: the character references that browsers send for
// characters the page's encoding lacks survive the cleaning of typed text.
bool KeepCharRefs();
// The rules for typed words of the current settings: [text] keep_char_refs, keep_typed
// and, when withLinks, links. quotes: the old cleaning also replaces the quotes.
TypedRules TypedRulesNow(bool quotes, bool withLinks);

// The speaker alone sees from + text: Line::ToUser(his key, his room, 6, colour, from,
// text, his name).
void Reply(const CUserSession& speaker, const std::string& from, const std::string& text = "  ",
           const char* colour = "#FF0000");
// AddMessageBoxToRoom(speaker's room, from, colour, text, type).
void RoomNotice(const CUserSession& speaker, const std::string& from, const std::string& text,
                const char* colour, LineType type);
// AddSpeechToRoom(to, speaker's room, speaker's name, colour, text, type).
void RoomLine(const CUserSession& speaker, const char* to, const std::string& text,
              const char* colour, LineType type);

// The name equals a non-empty [general] ManagerName.
bool IsTopManager(const std::string& name);
// The manager list holds (name, room). False when there is no manager list.
bool IsManagerOf(const std::string& name, const std::string& roomName);
// Replaces managerlist.txt with the manager list's file form.
void SaveManagerList();

// The request's form field name ("" when the request has no fields or no such field).
const char* FormField(const CRequestContext& ctx, const char* name);

// A missing argument reads as the empty text.
inline std::string Text(const char* p) { return p ? p : ""; }
inline bool Present(const char* p) { return p != nullptr && *p != '\0'; }
// The first n bytes.
std::string Cut(const std::string& s, size_t n);
// The part before the first ':' (all of s when it holds none).
std::string NamePart(const std::string& s);
// True when s holds any of the count bytes of set.
bool HasAnyOf(const std::string& s, const char* set, size_t count);

// Runs body; an exception prints "catch in <name>" and a line feed (or exactly line
// when raw is set) and ends the command.
template <typename Body>
void Guarded(const char* name, Body&& body, bool raw = false) {
  try {
    body();
  } catch (...) {
    if (raw)
      std::printf("%s", name);
    else
      std::printf("catch in %s\n", name);
    std::fflush(stdout);
  }
}

}  // namespace commands

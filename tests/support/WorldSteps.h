// In-process test support on a TestWorld: users logged on and entered into rooms, and
// chat input run the way the routing runs a request. Every step works on the world's
// globals, so a TestWorld must be alive. Not thread-safe: the test thread drives them.
#pragma once

#include <string>

#include "chat/RoomSession.h"
#include "chat/UserSession.h"
#include "pages/RequestContext.h"

// A user in the logon list, as the logon leaves him (key "k" + a number that no other
// user of the process gets).
UserRef LogOn(const std::string& name, const std::string& address = "10.0.0.1");
// A user entered into room (made when missing) from the logon list, as the logon does it:
// the entry line, then the entry rights.
UserRef Enter(const std::string& name, const std::string& room,
              const std::string& address = "10.0.0.1");
// A user put straight into roomName's list and counted in, without an entry line. The
// room must exist.
UserRef AddToRoom(const std::string& roomName, const std::string& name, const std::string& key,
                  const std::string& address = "127.0.0.1");

// A room added to the registry with kind (nullptr: none), permanence and people count.
// The room made is returned even when one of that name was there already (then it is
// not linked).
RoomRef MakeRoom(const std::string& name, const char* kind, int permanent, int people = 0);
RoomRef RoomNamed(const std::string& name);
// The record of session key now in room (none when he is not there).
UserRef FindInRoom(const std::string& room, const std::string& key);

// What a request left behind: its context after the command ran and its response.
struct RequestOutcome {
  CRequestContext ctx;
  std::string response;
};

// Runs message as user's chat input the way the routing does: the fields of extraQuery
// ("name=value&...", percent-encoded; they win over the defaults session, RoomName = his
// room, towho = 大家, message), the user identified by session key (in the room the
// fields name, else over all rooms, else in the logon list), the addressee normalised,
// the parser, then RunChatInput. post chooses POST /mainform or GET /Blank.
RequestOutcome RunInput(const UserRef& user, const std::string& message,
                        const std::string& extraQuery = "", bool post = true);
// The main form's manager buttons with towho = addressee and the given form mode.
RequestOutcome PressManagerButton(const UserRef& user, const std::string& addressee, int formMode);
// Parses line and runs it on a context the caller made.
void RunLine(CRequestContext& ctx, const std::string& line);

// The context of one page request: made by the route handler (pages/UserLookup.h) and
// handed to the chat input and the page.
#pragma once

#include <string>

#include "chat/RoomSession.h"
#include "chat/UserSession.h"

class CFormFields;
struct CPage;

struct CRequestContext {
  CPage* page = nullptr;  // the request and its response; none in some tests
  const CFormFields* fields = nullptr;
  std::string nodeId;         // [general] nodeid
  int formMode = 0;           // 0; 3 for "submit3"; 4 for "submit4" (wins)
  std::string colour;         // first 7 bytes of "addwordcolor", or "#0000ff"
  std::string addressee;      // "towho" normalised ("大家" for everybody)
  std::string addresseeName;  // addressee before its first ':'
  std::string session;        // the request's "session" field
  UserRef user;               // identified user, or empty
  RoomRef room;               // identified room, or empty
  int inLogonList = 0;        // 1 when found only in the logon list
};

// Request routing helpers shared by ProcessRequest, the pages and the tests.
#pragma once

#include <string>

// The routes: each page path's number (CClientConnection::LookupPath), kRouteNone for
// every other path.
enum Route : int {
  kRouteLogon = 0,       // "/logon"
  kRouteLogout,          // "/logout"
  kRouteMainForm,        // "/mainform"
  kRouteNoFrames,        // "/noframes"
  kRouteMessages,        // "/messages"
  kRouteSelfWord,        // "/selfword"
  kRouteFrameSet,        // "/frameset"
  kRouteHyutyuy,         // "/hyutyuy"
  kRouteChangePassword,  // "/changepassword"
  kRouteModifySecond,    // "/Modify_Second"
  kRouteChangePass2,     // "/changepass2"
  kRouteOnline,          // "/online"
  kRouteRegister,        // "/register"
  kRouteRoomList,        // "/roomlist"
  kRouteSpace,           // "/space"
  kRouteGoto,            // "/goto"
  kRouteBlank,           // "/Blank"
  kRouteNewRoom,         // "/newroom"
  kRouteFind,            // "/find"
  kRouteNone,            // any other path: a site file
};

// A request path as it is judged: "." and empty segments dropped, always one leading
// '/' (also for a path without one), a trailing '/' kept. Pure.
std::string NormalisedPath(const char* path);

// The site file that a request path names when no page handles it: the normalised path
// without its leading '/', at most 599 bytes; "logon.html" when the path, as received
// or normalised, has an empty rest, an upper-case form holding "USERS" or ".INI", "..",
// a rest holding ':' or starting with '/' or '\\', or a rest whose first segment is
// "log" in any case (the chat logs live there). Pure; safe from any thread.
std::string RequestedFileName(const char* path);

// The path of route index (0 to 18, as LookupPath gives it); "other" for 19 and any
// other index.
const char* RouteName(int index);

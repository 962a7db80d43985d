// Request routing helpers shared by ProcessRequest and its tests.
#pragma once

#include <string>

// The site file that a request path names when no page handles it: the path without
// its leading '/', at most 599 bytes; "logon.html" for an empty rest, for a path whose
// upper-case form holds "USERS" or ".INI", a path holding "..", a rest holding ':' or
// starting with '/' or '\\', and a rest whose first segment is "log" in any case (the
// chat logs live there). Pure; safe from any thread.
std::string RequestedFileName(const char* path);

// The path of route index (0 to 18, as LookupPath gives it); "other" for 19 and any
// other index.
const char* RouteName(int index);

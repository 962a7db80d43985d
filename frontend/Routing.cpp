// Request routing: the path table, the decoding of a request and the identification of
// its user; the layer above (SetRequestHandler) runs its chat input and writes its page.
#include "frontend/Routing.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "chat/Cycle.h"
#include "chat/NameRules.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "frontend/ClientConnection.h"
#include "frontend/RequestContext.h"

namespace {
// Index of each entry is its route number; 19 is "no match". A constant table needs
// no first-use initialisation, so concurrent lookups are safe.
const char* const kPaths[] = {
    "/logon",       "/logout",   "/mainform", "/noframes",       "/messages",
    "/selfword",    "/frameset", "/hyutyuy",  "/changepassword", "/Modify_Second",
    "/changepass2", "/online",   "/register", "/roomlist",       "/space",
    "/goto",        "/Blank",    "/newroom",  "/find",
};
static_assert(sizeof kPaths / sizeof kPaths[0] == kRouteNone);

// Set once at start-up, before any worker runs.
CClientConnection::RequestHandler g_handler = nullptr;

// Addressee: 0x05 and 0x06 become '-'; the name is the part before ':' of the value as
// received (at most 149 bytes). A name over 20 bytes, or a value with a blank, means
// everybody.
void NormaliseAddressee(const char* towho, CRequestContext& ctx) {
  if (*towho == '\0') return;
  ctx.addressee = towho;
  for (char& c : ctx.addressee)
    if (c == 0x05 || c == 0x06) c = '-';
  std::string copy(towho, strnlen(towho, 149));
  ctx.addresseeName = copy.substr(0, copy.find(':'));
  if (ctx.addresseeName.size() > 20 || std::strchr(towho, ' ') != nullptr) {
    ctx.addressee = kEverybody;
    ctx.addresseeName = kEverybody;
  }
}

void IdentifyUser(CRequestContext& ctx, const CFormFields& fields) {
  const char* session = ctx.session.c_str();
  const char* node = ctx.nodeId.c_str();
  if (RoomRegistry() != nullptr) {
    ctx.room = RoomRegistry()->FindByName(fields.GetField("RoomName"));
    if (ctx.room) {
      ctx.user = ctx.room->Users().FindUserSession(session, node);
    } else {
      ctx.user = RoomRegistry()->FindUserSession(session, node);
      if (ctx.user) ctx.room = RoomRegistry()->FindByName(ctx.user->RoomName().c_str());
    }
  }
  if (!ctx.user && LogonList() != nullptr) {
    ctx.user = LogonList()->FindUserSession(session, node);
    if (ctx.user) ctx.inLogonList = 1;
  }
}
}  // namespace

std::string NormalisedPath(const char* path) {
  std::string out = "/";
  if (path == nullptr) return out;
  for (const char* p = path; *p != '\0';) {
    size_t length = std::strcspn(p, "/");
    if (length > 0 && !(length == 1 && *p == '.')) {
      if (out.size() > 1) out += '/';
      out.append(p, length);
    }
    p += length;
    if (*p == '/') ++p;
  }
  size_t length = std::strlen(path);
  if (out.size() > 1 && length > 0 && path[length - 1] == '/') out += '/';
  return out;
}

namespace {
// The refusals of the routing for a path: see RequestedFileName.
bool RefusedPath(const char* path) {
  const char* rest = path[0] == '/' ? path + 1 : path;
  std::string upper(path);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t segment = std::strcspn(rest, "/");
  return *rest == '\0' || upper.find("USERS") != std::string::npos ||
         upper.find(".INI") != std::string::npos || std::strstr(path, "..") != nullptr ||
         std::strchr(rest, ':') != nullptr || rest[0] == '/' || rest[0] == '\\' ||
         (segment == 3 && strncasecmp(rest, "log", 3) == 0);
}
}  // namespace

std::string RequestedFileName(const char* path) {
  if (path == nullptr) path = "";
  // Judged as received and as normalised, so that no other spelling of a refused path
  // passes; the normalised name is the one served.
  std::string normal = NormalisedPath(path);
  if (RefusedPath(path) || RefusedPath(normal.c_str())) return "logon.html";
  return normal.substr(1, 599);
}

const char* RouteName(int index) {
  return index >= 0 && index < kRouteNone ? kPaths[index] : "other";
}

Route CClientConnection::LookupPath(const char* path) {
  if (path == nullptr || *path == '\0') return kRouteNone;
  for (int i = 0; i < kRouteNone; ++i)
    if (std::strcmp(path, kPaths[i]) == 0) return static_cast<Route>(i);
  return kRouteNone;
}

void CClientConnection::SetRequestHandler(RequestHandler handler) { g_handler = handler; }

void CClientConnection::ProcessRequest() {
  CRequestContext ctx;
  try {
    CFormFields fields;
    fields.Parse(path_, parameters_);
    ctx.connection = this;
    ctx.fields = &fields;
    ctx.nodeId = ServerNodeId();
    ctx.formMode = *fields.GetField("submit4") ? 4 : *fields.GetField("submit3") ? 3 : 0;
    const char* colour = fields.GetField("addwordcolor");
    ctx.colour = *colour ? std::string(colour, strnlen(colour, 7)) : "#0000ff";
    ctx.session = fields.GetField("session");
    NormaliseAddressee(fields.GetField("towho"), ctx);

    if (!AcceptPeer()) return;
    IdentifyUser(ctx, fields);
    if (!ctx.user && RelayForKey(ctx.session)) return;

    if (g_handler != nullptr) (this->*g_handler)(ctx);
  } catch (...) {
    ConsoleLine("catch in ProcessRequest\n");
  }
}

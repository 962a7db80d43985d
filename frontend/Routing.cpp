// Request routing: the path table, the user identification and the dispatch of one
// request to its page handler or file.
#include "frontend/Routing.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chat/CommandParser.h"
#include "chat/Cycle.h"
#include "chat/NameRules.h"
#include "chat/PasswordList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "commands/ChatInput.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "frontend/ClientConnection.h"
#include "frontend/IncludeFile.h"
#include "frontend/RequestContext.h"
#include "pages/PageText.h"

namespace {
// Index of each entry is its route number; 19 is "no match". A constant table needs
// no first-use initialisation, so concurrent lookups are safe.
const char* const kPaths[] = {
    "/logon",       "/logout",   "/mainform", "/noframes",       "/messages",
    "/selfword",    "/frameset", "/hyutyuy",  "/changepassword", "/Modify_Second",
    "/changepass2", "/online",   "/register", "/roomlist",       "/space",
    "/goto",        "/Blank",    "/newroom",  "/find",
};
constexpr int kNoRoute = 19;
static_assert(sizeof kPaths / sizeof kPaths[0] == kNoRoute);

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
  return index >= 0 && index < kNoRoute ? kPaths[index] : "other";
}

int CClientConnection::LookupPath(const char* path) {
  if (path == nullptr || *path == '\0') return kNoRoute;
  for (int i = 0; i < kNoRoute; ++i)
    if (std::strcmp(path, kPaths[i]) == 0) return i;
  return kNoRoute;
}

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

    IdentifyUser(ctx, fields);

    // Chat input. The parser cuts its text in place: it gets a copy of the line.
    const char* message = fields.GetField("message");
    std::vector<char> line(message, message + std::strlen(message) + 1);
    char* target = nullptr;
    char* rest = nullptr;
    if (ctx.user && ctx.formMode == 0) {
      int code = ParseCommand(line.data(), &target, &rest);
      RunChatInput(ctx, code, target, rest);
    } else {
      int code = ParseCommand(line.data(), &target, &rest);
      if (code == kCmdFind) {
        ConsoleLine("find2");
        DoFind(fields.GetField("fun"));
      }
    }

    // A command may have moved the user (a new record) or removed him: the page is for
    // the user as he is now, and a request whose user is gone is answered as one
    // without a user.
    UserRef user = ctx.user;
    int route = LookupPath(path_);
    if (user) {
      switch (route) {
        case 1:
          DoOut(user, ctx.nodeId.c_str());
          IncludeFile("logout.html", text_, &image_);
          break;
        case 2:
          if (ctx.formMode == 3 || ctx.formMode == 4) RunManagerButtons(ctx);
          if (ctx.user) DoMainForm(ctx.user, true);
          break;
        case 3:
          DoNoFrames(user);
          break;
        case 4:
          DoMessage(user, true);
          SetHandOver(user->GetKey().c_str());
          break;
        case 5:
          DoSelfWord(user, true);
          break;
        case 6:
          DoFrameSet(user);
          break;
        case 11:
          DoOnline(user);
          break;
        case 13:
          DoRoomList(user, fields.GetField("rn"), 1);
          break;
        case 14:
          DoSpace(user);
          break;
        case 15:
        case 16:
          if (text_.Empty()) {
            text_.AppendList({"<HTML><HEAD><TITLE></TITLE></HEAD><BODY bgcolor=#",
                              GetSetting("general", "bgcolor"), ">"});
            writetail();
          }
          break;
        case 17:
          action_newroom(user, fields.GetField("rn"), fields.GetField("tp"));
          break;
        case 18:
          DoFind(fields.GetField("fun"));
          break;
        default:  // 0, 7, 8, 9, 10, 12, 19
          IncludeFile(GetSetting("files", "logon_html"), text_, &image_);
          break;
      }
    } else {
      switch (route) {
        case 0:
          DoLogon(fields);
          break;
        case 7:
        case 12:
          DoNewAccount(fields);
          break;
        case 8:
          DoChangePassword(fields);
          break;
        case 9:
          DoChangePassword1(fields);
          break;
        case 10:
          DoChangePassword2(fields);
          break;
        case 15:
        case 16:
          writeheader(pagetext::kNoCache);
          IncludeFile("relogon.html", text_, &image_);
          break;
        case 18:
          DoFind(fields.GetField("fun"));
          break;
        default: {
          std::string name = RequestedFileName(path_);
          writeheader(pagetext::kNoCache);
          IncludeFile(name.c_str(), text_, &image_);
          break;
        }
      }
    }
  } catch (...) {
    ConsoleLine("catch in ProcessRequest\n");
  }
}

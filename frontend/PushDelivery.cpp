#include "frontend/PushDelivery.h"

#include <cctype>
#include <cstring>
#include <string>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/Metrics.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"
#include "push/JavaClientConnection.h"
#include "push/PushList.h"

namespace {
std::string Bounded(const char* text, size_t limit) {
  return text ? std::string(text, strnlen(text, limit)) : std::string();
}

// The user that push connection c serves in room on node nodeId, with its activity
// refreshed; empty when c is free or its key names nobody there.
UserRef UserOf(CJavaClientConnection* c, const RoomRef& room, const char* nodeId,
               std::string& key) {
  if (!c->InUse() || !room) return nullptr;
  key = c->GetSessionKey();
  return room->Users().FindUserSession(key.c_str(), nodeId);
}

RoomRef RoomNamed(const char* roomName) {
  return RoomRegistry() != nullptr && roomName != nullptr ? RoomRegistry()->FindByName(roomName)
                                                          : nullptr;
}

// True when user, standing in room roomName, gets a public line of type: a silenced user
// still gets types 6 and 21.
bool HearsPublic(const UserRef& user, const char* roomName, LineType type) {
  return user->RoomName() == roomName &&
         (user->MaySpeak() == 1 || type == kLineNotice || type == kLineRefusal);
}
}  // namespace

// Returns 1, also when there is no such room.
template <class Deliver>
int CPushDelivery::RoomWalk(const char* roomName, LineType type, const char* catchName,
                            Deliver deliver) {
  metrics::CountLine(type);
  RoomRef room = RoomNamed(roomName);
  if (!room) return 1;
  uint64_t delivered = 0;
  const char* nodeId = ServerNodeId();
  pushes_.ForEach([&](CJavaClientConnection* c) {
    try {
      std::string key;
      UserRef user = UserOf(c, room, nodeId, key);
      if (user && deliver(c, user, room, key)) ++delivered;
    } catch (...) {
      CatchLine(catchName);
    }
  });
  // One count per walk: the walk may visit thousands of connections.
  metrics::Add(metrics::Get().deliveries[metrics::TypeSlot(type)], delivered);
  return 1;
}

int CPushDelivery::PrivateWalk(const char* targetKey, const char* roomName, LineType type,
                               const char* colour, const char* from, const char* text,
                               const char* to, int mode) {
  std::string target = targetKey ? targetKey : "";
  return RoomWalk(roomName, type, "SSPRMSG2",
                  [&](CJavaClientConnection* c, const UserRef& user, const RoomRef& room,
                      const std::string& key) {
                    bool deliver = mode >= 2 ? user->IsManager() == 1
                                             : key == target && user->RoomName() == roomName &&
                                                   (user->MaySpeak() == 1 || type == kLineNotice);
                    if (!deliver) return false;
                    c->SendMessage2(type, from, text, colour, user, room, to);
                    return true;
                  });
}

int CPushDelivery::SendPublicMessage1(const char* nodeId, const char* to, const char* roomName,
                                      LineType type, const char* colour, const char* from,
                                      const char* text) {
  if (colour == nullptr || from == nullptr || text == nullptr) return 0;
  return RoomWalk(
      roomName, type, "SSPBMSG1",
      [&](CJavaClientConnection* c, const UserRef& user, const RoomRef& room, const std::string&) {
        if (!HearsPublic(user, roomName, type)) return false;
        c->SendMessage1(nodeId, to, type, from, text, colour, user, room, "");
        return true;
      });
}

int CPushDelivery::SendPublicMessage2(const char* roomName, LineType type, const char* colour,
                                      const char* from, const char* text) {
  if (colour == nullptr || from == nullptr || text == nullptr) return 0;
  return RoomWalk(
      roomName, type, "CServerListJavaSendPublicMessage",
      [&](CJavaClientConnection* c, const UserRef& user, const RoomRef& room, const std::string&) {
        if (!HearsPublic(user, roomName, type)) return false;
        c->SendMessage2(type, from, text, colour, user, room, "");
        return true;
      });
}

int CPushDelivery::SendPrivateTagged(const char* fromNode, const char* toNode,
                                     const char* targetKey, const char* roomName, LineType type,
                                     const char* colour, const char* fromName, const char* text,
                                     const char* toName, int mode) {
  if (colour == nullptr || fromName == nullptr || text == nullptr || toName == nullptr) return 0;
  std::string from = Bounded(fromName, 40);
  if (fromNode != nullptr && *fromNode != '\0') from += ":" + Bounded(fromNode, 20);
  std::string to = Bounded(toName, 40);
  if (toNode != nullptr && *toNode != '\0') to += ":" + Bounded(toNode, 20);
  return PrivateWalk(targetKey, roomName, type, colour, from.c_str(), text, to.c_str(), mode);
}

int CPushDelivery::SendPrivateMessage2(const char* targetKey, const char* roomName, LineType type,
                                       const char* colour, const char* from, const char* text,
                                       const char* to, int mode) {
  if (colour == nullptr || from == nullptr || text == nullptr || to == nullptr) return 0;
  return PrivateWalk(targetKey, roomName, type, colour, from, text, to, mode);
}

void CPushDelivery::SendHelpText(const char* roomName, const char* sessionKey, const char* topic) {
  try {
    std::string directory = GetSetting("help", "directory");
    std::string ext = GetSetting("help", "web_ext");
    std::string name;
    if (topic != nullptr && *topic != '\0') {
      std::string file;
      for (const char* p = topic; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && std::isalpha(c))
          file += static_cast<char>(std::tolower(c));
        else if (c < 0x80 && std::isdigit(c))
          file += static_cast<char>(c);
        else
          file += '_';
      }
      name = directory + file + ext;
      if (!IncludeFileExists(name.c_str())) name.clear();
    }
    if (name.empty()) name = directory + GetSetting("help", "default") + ext;
    CTextBuffer text;
    text.Append("<BR>\r\n");
    IncludeFile(name.c_str(), text);
    SendPrivateMessage2(sessionKey, roomName, kLineNotice, "#ff0000", "   ", text.CStr(), "", 1);
  } catch (...) {
    CatchLine("SendHelpText");
  }
}

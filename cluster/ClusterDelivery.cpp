#include "cluster/ClusterDelivery.h"

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "cluster/Messages.h"

namespace {
thread_local int t_localOnly = 0;

const char* Or(const char* text) { return text != nullptr ? text : ""; }

// The line types the senders use; anything else from the network is dropped.
bool KnownType(long long type) {
  switch (type) {
    case kLinePublic:
    case kLineWhisper:
    case kLineNotice:
    case kLineRoomEvent:
    case kLinePage:
    case kLineRefusal:
      return true;
    default:
      return false;
  }
}

// A line message: its kind, then every field of its row in order (texts and numbers).
template <typename... Fields>
std::string Line(MessageKind kind, const Fields&... fields) {
  static_assert(sizeof...(Fields) <= kMostMessageFields);
  CMessageWriter writer(kind);
  unsigned char index = 0;
  (writer.Add(MessageField{kind, index++}, fields), ...);
  return writer.Text();
}

// A line that this node delivered goes to the others too, unless it is the cluster's
// own (applied for another node).
bool Forwarded(int done) { return done == 1 && t_localOnly == 0; }
}  // namespace

CLocalOnlyScope::CLocalOnlyScope() { ++t_localOnly; }
CLocalOnlyScope::~CLocalOnlyScope() { --t_localOnly; }

CClusterDelivery::CClusterDelivery(CDelivery& local,
                                   std::function<void(const std::string&)> publish)
    : local_(local), publish_(std::move(publish)) {}

int CClusterDelivery::SendPublicMessage1(const char* nodeId, const char* to, const char* roomName,
                                         LineType type, const char* colour, const char* from,
                                         const char* text) {
  int done = local_.SendPublicMessage1(nodeId, to, roomName, type, colour, from, text);
  if (Forwarded(done))
    publish_(Line(MessageKind::kPublic1, Or(nodeId), Or(to), Or(roomName), type, Or(colour),
                  Or(from), Or(text)));
  return done;
}

int CClusterDelivery::SendPublicMessage2(const char* roomName, LineType type, const char* colour,
                                         const char* from, const char* text) {
  int done = local_.SendPublicMessage2(roomName, type, colour, from, text);
  if (Forwarded(done))
    publish_(Line(MessageKind::kPublic2, Or(roomName), type, Or(colour), Or(from), Or(text)));
  return done;
}

bool CClusterDelivery::OnlyHere(const char* targetKey, const char* roomName, int mode) const {
  if (mode >= 2 || targetKey == nullptr || *targetKey == '\0') return mode < 2;
  CRoomList* rooms = RoomRegistry();
  RoomRef room = rooms != nullptr && roomName != nullptr ? rooms->FindByName(roomName) : nullptr;
  if (!room) return true;  // no such room here: nobody anywhere hears it through this room
  UserRef user = room->Users().FindByKey(targetKey);
  return user && user->NodeId() == ServerNodeId();
}

int CClusterDelivery::SendPrivateTagged(const char* fromNode, const char* toNode,
                                        const char* targetKey, const char* roomName, LineType type,
                                        const char* colour, const char* fromName, const char* text,
                                        const char* toName, int mode) {
  int done = local_.SendPrivateTagged(fromNode, toNode, targetKey, roomName, type, colour, fromName,
                                      text, toName, mode);
  if (Forwarded(done) && !OnlyHere(targetKey, roomName, mode))
    publish_(Line(MessageKind::kTagged, Or(fromNode), Or(toNode), Or(targetKey), Or(roomName), type,
                  Or(colour), Or(fromName), Or(text), Or(toName), mode));
  return done;
}

int CClusterDelivery::SendPrivateMessage2(const char* targetKey, const char* roomName,
                                          LineType type, const char* colour, const char* from,
                                          const char* text, const char* to, int mode) {
  int done = local_.SendPrivateMessage2(targetKey, roomName, type, colour, from, text, to, mode);
  if (Forwarded(done) && !OnlyHere(targetKey, roomName, mode))
    publish_(Line(MessageKind::kPrivate, Or(targetKey), Or(roomName), type, Or(colour), Or(from),
                  Or(text), Or(to), mode));
  return done;
}

void CClusterDelivery::ApplyRemote(const CMessage& m) {
  CLocalOnlyScope here;
  auto type = [&](MessageField f) { return m.Number(f, -1); };
  switch (m.Kind()) {
    case MessageKind::kPublic1:
      if (KnownType(type(kPublic1Type)))
        local_.SendPublicMessage1(
            m.Text(kPublic1Node).c_str(), m.Text(kPublic1To).c_str(), m.Text(kPublic1Room).c_str(),
            static_cast<LineType>(type(kPublic1Type)), m.Text(kPublic1Colour).c_str(),
            m.Text(kPublic1From).c_str(), m.Text(kPublic1Text).c_str());
      break;
    case MessageKind::kPublic2:
      if (KnownType(type(kPublic2Type)))
        local_.SendPublicMessage2(m.Text(kPublic2Room).c_str(),
                                  static_cast<LineType>(type(kPublic2Type)),
                                  m.Text(kPublic2Colour).c_str(), m.Text(kPublic2From).c_str(),
                                  m.Text(kPublic2Text).c_str());
      break;
    case MessageKind::kTagged:
      if (KnownType(type(kTaggedType)))
        local_.SendPrivateTagged(m.Text(kTaggedFromNode).c_str(), m.Text(kTaggedToNode).c_str(),
                                 m.Text(kTaggedTarget).c_str(), m.Text(kTaggedRoom).c_str(),
                                 static_cast<LineType>(type(kTaggedType)),
                                 m.Text(kTaggedColour).c_str(), m.Text(kTaggedFrom).c_str(),
                                 m.Text(kTaggedText).c_str(), m.Text(kTaggedTo).c_str(),
                                 static_cast<int>(m.Number(kTaggedMode, 1)));
      break;
    case MessageKind::kPrivate:
      if (KnownType(type(kPrivateType)))
        local_.SendPrivateMessage2(m.Text(kPrivateTarget).c_str(), m.Text(kPrivateRoom).c_str(),
                                   static_cast<LineType>(type(kPrivateType)),
                                   m.Text(kPrivateColour).c_str(), m.Text(kPrivateFrom).c_str(),
                                   m.Text(kPrivateText).c_str(), m.Text(kPrivateTo).c_str(),
                                   static_cast<int>(m.Number(kPrivateMode, 1)));
      break;
    default:
      break;
  }
}

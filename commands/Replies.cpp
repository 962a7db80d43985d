/*
 * Gives the commands one way to answer and one way to ask who may do what. Text for the speaker
 * becomes a user line handed to the delivery port, while notices and speech for a room go through
 * the room-event functions. Settings and the manager list are consulted at each call, and nothing
 * is cached here.
 */
#include "commands/Replies.h"

#include "chat/Cycle.h"
#include "chat/Delivery.h"
#include "chat/ModerationLists.h"
#include "chat/RoomEvents.h"
#include "frontend/FormFields.h"
#include "pages/RequestContext.h"

namespace commands {

std::string NodeId() { return ServerNodeId(); }
std::string TopManagerName() { return CycleSettings().managerName; }
bool KeepCharRefs() { return CycleSettings().keepCharRefs; }

TypedRules TypedRulesNow(bool quotes, bool withLinks) {
  TypedRules rules;
  rules.quotes = quotes;
  rules.keepCharRefs = KeepCharRefs();
  rules.keepTyped = CycleSettings().keepTyped;
  // Links need both the caller's consent and the setting; either one alone leaves them off.
  rules.links = withLinks && CycleSettings().links;
  return rules;
}

void Reply(const CUserSession& speaker, const std::string& from, const std::string& text,
           const char* colour) {
  if (DeliveryPort() == nullptr) return;
  DeliveryPort()->Deliver(Line::ToUser(speaker.GetKey(), speaker.RoomName(), kLineNotice, colour,
                                       from, text, speaker.GetName()));
}

void RoomNotice(const CUserSession& speaker, const std::string& from, const std::string& text,
                const char* colour, LineType type) {
  AddMessageBoxToRoom(speaker.RoomName().c_str(), from.c_str(), colour, text.c_str(), type);
}

void RoomLine(const CUserSession& speaker, const char* to, const std::string& text,
              const char* colour, LineType type) {
  AddSpeechToRoom(to, speaker.RoomName().c_str(), speaker.GetName().c_str(), colour, text.c_str(),
                  type);
}

bool IsTopManager(const std::string& name) {
  std::string top = TopManagerName();
  // The empty test matters: with no manager name configured, a speaker with an empty name would
  // otherwise pass as top manager.
  return !top.empty() && name == top;
}

bool IsManagerOf(const std::string& name, const std::string& roomName) {
  return ManagerList() != nullptr && ManagerList()->IsManager(name.c_str(), roomName.c_str());
}

void SaveManagerList() {
  if (ManagerList() != nullptr) ManagerList()->SaveFile(kManagerListFile);
}

const char* FormField(const CRequestContext& ctx, const char* name) {
  return ctx.fields != nullptr ? ctx.fields->GetField(name) : "";
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string NamePart(const std::string& s) {
  // "ann:2" gives "ann", and ":2" gives the empty text.
  size_t colon = s.find(':');
  return colon == std::string::npos ? s : s.substr(0, colon);
}

bool HasAnyOf(const std::string& s, const char* set, size_t count) {
  // The count is passed on, so set need not end in a zero byte and may even contain one to search
  // for.
  return s.find_first_of(set, 0, count) != std::string::npos;
}

}  // namespace commands

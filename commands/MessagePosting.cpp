#include "commands/MessagePosting.h"

#include <string>

#include "chat/Delivery.h"
#include "chat/RoomEvents.h"
#include "commands/Replies.h"
#include "foundation/Logs.h"
#include "pages/RequestContext.h"

namespace commands {
namespace {

const char kBusyNotice[] = "<font class=\"sysmessage\">对象正忙，不能回话</font><br>";
const char kNobodyLabel[] = "    ";  // the to-name of the not-in-room notice

// What one line needs, read and cleaned once.
struct Speech {
  UserRef speaker;
  RoomRef room;
  UserRef target;  // the room's user named by the addressee, or none
  std::string node;
  std::string addressee;
  std::string addresseeName;
  std::string action;
  std::string verb;
  std::string colour;
  std::string text;
  std::string logged;  // action, verb, ':' and text as the chat log keeps them
  std::string body;    // the line as delivered
};

void SendBusyNotice(const Speech& s) {
  DeliveryPort()->Deliver(Line::ToUser(s.speaker->GetKey(), s.speaker->RoomName(), kLineNotice,
                                       "#FF0000", kBusyNotice, "  ", s.speaker->GetName()));
}

// The speaker alone sees the not-in-room notice, as a line of the given type.
void SendNotInRoom(const Speech& s, LineType type) {
  DeliveryPort()->Deliver(Line::ToUser(s.speaker->GetKey(), s.speaker->RoomName(), type, "#000077",
                                       s.speaker->GetName(), s.body, kNobodyLabel)
                              .Tagged(s.node, s.node));
}

void Whisper(Speech& s, const CRequestContext& ctx) {
  WriteChatLog(s.room->GetName().c_str(), (s.speaker->GetName() + " (" + s.speaker->Address() +
                                           ") [悄悄]对 " + s.addresseeName + " " + s.logged)
                                              .c_str());
  if (!s.target) {
    SendNotInRoom(s, kLineNotice);
    return;
  }
  if (s.target->Presence() == 1) {
    SendBusyNotice(s);
    return;
  }
  // The addressee's key is looked up only once the whisper can go out, on his own node
  // (a user of another node is whispered to through it).
  const std::string toNode = s.target->NodeId();
  std::string key =
      Cut(s.room->Users().KeyForNameOnNode(s.addresseeName.c_str(), toNode.c_str()), 38);
  if (key == ctx.session) return;  // a whisper to oneself
  for (const std::string& receiver : {key, ctx.session}) {
    DeliveryPort()->Deliver(Line::ToUser(receiver, s.room->GetName(), kLineWhisper, s.colour,
                                         s.speaker->GetName(), s.body, s.addresseeName)
                                .Tagged(s.node, toNode));
  }
}

void SpeakInPublic(const Speech& s) {
  WriteChatLog(s.room->GetName().c_str(), (s.speaker->GetName() + " (" + s.speaker->Address() +
                                           ") 对 " + s.addresseeName + " " + s.logged)
                                              .c_str());
  if (!s.target && s.addressee != kEverybody) {
    SendNotInRoom(s, kLineWhisper);
    return;
  }
  if (s.target && s.target->Presence() == 1) {
    SendBusyNotice(s);
    return;
  }
  AddSpeechToRoom(s.addressee.c_str(), s.speaker->RoomName().c_str(), s.speaker->GetName().c_str(),
                  s.colour.c_str(), s.body.c_str(), kLinePublic);
}

void Speak(CRequestContext& ctx, const char* text) {
  if (!ctx.user || DeliveryPort() == nullptr) return;
  if (ctx.user->MaySpeak() == 0) return;
  // A user who is in no room (the logon list) has no room to speak into, even when the
  // form names one.
  if (!ctx.room || ctx.inLogonList || ctx.user->RoomName() != ctx.room->GetName()) return;
  Speech s;
  s.speaker = ctx.user;
  s.room = ctx.room;
  s.node = NodeId();
  s.addressee = ctx.addressee;
  s.addresseeName = ctx.addresseeName;
  const std::string action = FormField(ctx, "UserAction");
  const std::string verb = FormField(ctx, "addsays");
  const std::string typed = Text(text);
  const bool whisper =
      std::string(FormField(ctx, "towhoway")) == "private" && s.addressee != kEverybody;
  // Action and verb stand beside the text in every line: they are shown as it is, but
  // only the text makes links.
  const TypedRules words = TypedRulesNow(true, false);
  const TypedRules said = TypedRulesNow(true, true);
  s.action = ShownTyped(action, words);
  s.verb = ShownTyped(verb, words);
  s.text = ShownTyped(typed, said);
  s.colour = ctx.colour;
  CleanTyped(s.colour, false);  // a colour stands in an attribute: never a reference
  // The chat log is a text file: it keeps what was typed, or the cleaned words (never
  // links). A whisper with no verb is logged as "说".
  const std::string loggedVerb = whisper && verb.empty() ? "说" : verb;
  if (words.keepTyped)
    s.logged = action + loggedVerb + ":" + typed;
  else
    s.logged = s.action + ShownTyped(loggedVerb, words) + ":" + ShownTyped(typed, words);
  s.target = s.room->Users().FindUserByName(s.addressee.c_str());
  if (!s.target && s.addressee != kEverybody) {
    s.body = "<font class=\"message\">系统 : 交谈对象(" + NoMarkup(s.addressee) +
             ")不在本房间</font><br>";
  } else {
    s.body = s.action + "&nbsp;" + s.verb + ": " + s.text;
  }
  if (whisper)
    Whisper(s, ctx);
  else
    SpeakInPublic(s);
}

}  // namespace
}  // namespace commands

void PostSpeech(CRequestContext& ctx, const char* text) {
  commands::Guarded("PostSpeech", [&] { commands::Speak(ctx, text); });
}

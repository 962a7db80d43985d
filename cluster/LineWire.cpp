/*
 * Translates a Line into the text of one cluster message and back. LineMessage picks the kind from
 * the audience, then from speech or tagged; LineFromMessage switches on the kind and rebuilds the
 * line through Line's own functions. Both directions cut text at the first NUL byte, and reading
 * also checks the type number against the known ones before it touches the caller's line.
 */
#include "cluster/LineWire.h"

#include <string_view>

namespace {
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

// A text as the bus carries it: up to its first NUL byte.
std::string_view Sent(const std::string& text) { return std::string_view(text.c_str()); }

long long Mode(const Line& line) { return line.audience == Audience::kManagers ? 2 : 1; }

// The fields of one message kind by name, for reading a line back.
struct Reader {
  const CMessage& m;
  std::string operator()(MessageField field) const {
    std::string_view bytes = m.Field(field);
    // Without a NUL, find gives npos and substr keeps the whole field.
    return std::string(bytes.substr(0, bytes.find('\0')));
  }
  // Casts without a check, with -1 for a field that is no number, so callers test KnownTypeIn
  // first.
  LineType Type(MessageField field) const { return static_cast<LineType>(m.Number(field, -1)); }
  bool KnownTypeIn(MessageField field) const { return KnownType(m.Number(field, -1)); }
  Audience AudienceIn(MessageField mode) const {
    // A mode that is not a number counts as 1, a line to one user; 2 and above mean the managers.
    return static_cast<int>(m.Number(mode, 1)) >= 2 ? Audience::kManagers : Audience::kUser;
  }
};
}  // namespace

// Each Add has to follow the field order of the kind's row in kMessageKinds; a swapped or left-out
// field makes Text return an empty string.
std::string LineMessage(const Line& line) {
  if (line.audience == Audience::kRoom) {
    if (line.speech)
      return CMessageWriter(MessageKind::kPublic1)
          .Add(kPublic1Node, Sent(line.fromNode))
          .Add(kPublic1To, Sent(line.to))
          .Add(kPublic1Room, Sent(line.room))
          .Add(kPublic1Type, line.type)
          .Add(kPublic1Colour, Sent(line.colour))
          .Add(kPublic1From, Sent(line.from))
          .Add(kPublic1Text, Sent(line.text))
          .Text();
    // This form carries neither to nor fromNode, so a room line without speech arrives without
    // them.
    return CMessageWriter(MessageKind::kPublic2)
        .Add(kPublic2Room, Sent(line.room))
        .Add(kPublic2Type, line.type)
        .Add(kPublic2Colour, Sent(line.colour))
        .Add(kPublic2From, Sent(line.from))
        .Add(kPublic2Text, Sent(line.text))
        .Text();
  }
  if (line.tagged)
    return CMessageWriter(MessageKind::kTagged)
        .Add(kTaggedFromNode, Sent(line.fromNode))
        .Add(kTaggedToNode, Sent(line.toNode))
        .Add(kTaggedTarget, Sent(line.targetKey))
        .Add(kTaggedRoom, Sent(line.room))
        .Add(kTaggedType, line.type)
        .Add(kTaggedColour, Sent(line.colour))
        .Add(kTaggedFrom, Sent(line.from))
        .Add(kTaggedText, Sent(line.text))
        .Add(kTaggedTo, Sent(line.to))
        .Add(kTaggedMode, Mode(line))
        .Text();
  return CMessageWriter(MessageKind::kPrivate)
      .Add(kPrivateTarget, Sent(line.targetKey))
      .Add(kPrivateRoom, Sent(line.room))
      .Add(kPrivateType, line.type)
      .Add(kPrivateColour, Sent(line.colour))
      .Add(kPrivateFrom, Sent(line.from))
      .Add(kPrivateText, Sent(line.text))
      .Add(kPrivateTo, Sent(line.to))
      .Add(kPrivateMode, Mode(line))
      .Text();
}

bool LineFromMessage(const CMessage& m, Line& line) {
  const Reader f{m};
  switch (m.Kind()) {
    case MessageKind::kPublic1:
      if (!f.KnownTypeIn(kPublic1Type)) return false;
      // Fields are read by name, so the order here is that of Line::Speech: the room comes first,
      // though on the wire node and to precede it.
      line = Line::Speech(f(kPublic1Room), f.Type(kPublic1Type), f(kPublic1Colour), f(kPublic1From),
                          f(kPublic1To), f(kPublic1Text), f(kPublic1Node));
      return true;
    case MessageKind::kPublic2:
      if (!f.KnownTypeIn(kPublic2Type)) return false;
      line = Line::ToRoom(f(kPublic2Room), f.Type(kPublic2Type), f(kPublic2Colour), f(kPublic2From),
                          f(kPublic2Text));
      return true;
    case MessageKind::kTagged:
      if (!f.KnownTypeIn(kTaggedType)) return false;
      line = Line::ToUser(f(kTaggedTarget), f(kTaggedRoom), f.Type(kTaggedType), f(kTaggedColour),
                          f(kTaggedFrom), f(kTaggedText), f(kTaggedTo))
                 .Tagged(f(kTaggedFromNode), f(kTaggedToNode));
      // ToUser is not given the mode, so the audience is set afterwards; a mode of 2 makes this a
      // line for the managers.
      line.audience = f.AudienceIn(kTaggedMode);
      return true;
    case MessageKind::kPrivate:
      if (!f.KnownTypeIn(kPrivateType)) return false;
      line = Line::ToUser(f(kPrivateTarget), f(kPrivateRoom), f.Type(kPrivateType),
                          f(kPrivateColour), f(kPrivateFrom), f(kPrivateText), f(kPrivateTo));
      line.audience = f.AudienceIn(kPrivateMode);
      return true;
    default:
      return false;
  }
}

// The kinds of cluster message, one row each: its tag on the wire, its name, who handles
// it, whether it may change who receives a line, and its fields by name in wire order.
// A new kind is one row here (with its field constants below) and its case where its
// role is handled: ClusterNode (control, query), ClusterState (state), ClusterDelivery
// (line).
//
// On the wire a message is a CWireWriter text (cluster/Wire.h): the tag, then the
// fields. The two kinds of the records subject carry no tag: the subject names them.
// ReadMessage is the one place that refuses what is not a message of a known kind with
// its count of fields; everything after it reads fields by name.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/Wire.h"

enum class MessageKind : unsigned char {
  // Control: peers, greetings and messages for one node's users (CClusterNode).
  kHeartbeat,
  kHello,
  kTaken,
  kBye,
  kWant,
  kMaySpeak,
  kThrowOut,
  kRecord,
  kResetCheck,
  kGuestShare,
  kLinesWanted,
  // State: the mirrors of users and rooms, managers, bars and dumps (CClusterState).
  kUser,
  kUserGone,
  kRoom,
  kRoomGone,
  kManagerAdded,
  kManagerRemoved,
  kKicked,
  kBanned,
  kDumpBegin,
  kDumpEnd,
  // Lines for the local delivery, applied on the fan-out (CClusterDelivery).
  kPublic1,
  kPublic2,
  kTagged,
  kPrivate,
  kNumberedLine,
  kLinesSkipped,
  // The records subject, request and reply, untagged.
  kRecordRequest,
  kRecordAnswer,
  // A question on a subject of its own, and its answer (CClusterNode).
  kWhoHolds,
  kHolder,
};

enum class MessageRole : unsigned char { kControl, kState, kLine, kRecords, kQuery };

// Never a kind with more fields after its tag.
inline constexpr size_t kMostMessageFields = 10;

struct MessageKindRow {
  MessageKind kind;
  std::string_view tag;  // "" for the untagged kinds of the records subject
  std::string_view name;
  MessageRole role;
  // May change who receives a line (a room, a may-speak flag, a node gone): the lines
  // that came before it are delivered before it is applied.
  bool reroutes;
  // How many of the last fields may be left off.
  unsigned char optional;
  std::array<std::string_view, kMostMessageFields> fields;

  constexpr size_t Count() const {
    size_t n = 0;
    while (n < fields.size() && !fields[n].empty()) ++n;
    return n;
  }
};

// clang-format off
inline constexpr MessageKindRow kMessageKinds[] = {
    // kind, tag, name, role, reroutes, optional,
    //   fields in wire order after the tag
    // lines: the number of this node's last line message (cluster/SentLines.h).
    {MessageKind::kHeartbeat, "HB", "heartbeat", MessageRole::kControl, false, 2,
     {"relay", "lines"}},
    {MessageKind::kHello, "HELLO", "hello", MessageRole::kControl, true, 0,
     {}},
    {MessageKind::kTaken, "TAKEN", "node id taken", MessageRole::kControl, true, 0,
     {"instance"}},
    {MessageKind::kBye, "BYE", "bye", MessageRole::kControl, true, 0,
     {}},
    {MessageKind::kWant, "WANT", "want a dump", MessageRole::kControl, true, 0,
     {"node"}},
    {MessageKind::kMaySpeak, "MS", "may speak", MessageRole::kControl, true, 0,
     {"node", "key", "room", "value"}},
    {MessageKind::kThrowOut, "OUT", "throw out", MessageRole::kControl, true, 0,
     {"node", "key", "room"}},
    {MessageKind::kRecord, "REC", "node record", MessageRole::kControl, true, 0,
     {"node", "record"}},
    // A reset answer that an agent counted; every agent counts it too, so the lock-out
    // holds whichever agent answers.
    {MessageKind::kResetCheck, "RC", "reset check", MessageRole::kControl, true, 0,
     {"name", "address", "right"}},
    // The share of the guest numbers that the node hands out (numbers n with n % 100 ==
    // index), and the shares it keeps for peers it lost ("node:index,node:index").
    {MessageKind::kGuestShare, "GS", "guest share", MessageRole::kControl, false, 0,
     {"index", "reserved"}},
    // A node that missed lines of node's instance asks it for them again: its lines from
    // number "from" on, of those said at "since" (ms) or later (0: all of them).
    {MessageKind::kLinesWanted, "LW", "lines wanted again", MessageRole::kControl, false, 0,
     {"node", "instance", "from", "since"}},
    {MessageKind::kUser, "U", "user", MessageRole::kState, false, 0,
     {"key", "name", "room", "number", "address", "colour", "may speak", "manager", "presence"}},
    {MessageKind::kUserGone, "G", "user gone", MessageRole::kState, false, 0,
     {"key"}},
    {MessageKind::kRoom, "R", "room", MessageRole::kState, true, 0,
     {"name", "kind", "background", "permanent", "locked"}},
    {MessageKind::kRoomGone, "X", "room gone", MessageRole::kState, true, 0,
     {"name"}},
    {MessageKind::kManagerAdded, "M+", "manager added", MessageRole::kState, true, 0,
     {"name", "room"}},
    {MessageKind::kManagerRemoved, "M-", "manager removed", MessageRole::kState, true, 0,
     {"name", "room"}},
    {MessageKind::kKicked, "K", "kicked", MessageRole::kState, true, 0,
     {"text", "added"}},
    {MessageKind::kBanned, "B", "banned", MessageRole::kState, true, 0,
     {"text", "added"}},
    {MessageKind::kDumpBegin, "DB", "dump begins", MessageRole::kState, true, 0,
     {"generation"}},
    {MessageKind::kDumpEnd, "DE", "dump ends", MessageRole::kState, true, 0,
     {"generation"}},
    {MessageKind::kPublic1, "P1", "public line to one node", MessageRole::kLine, false, 0,
     {"node", "to", "room", "type", "colour", "from", "text"}},
    {MessageKind::kPublic2, "P2", "public line", MessageRole::kLine, false, 0,
     {"room", "type", "colour", "from", "text"}},
    {MessageKind::kTagged, "PT", "tagged private line", MessageRole::kLine, false, 0,
     {"from node", "to node", "target", "room", "type", "colour", "from", "text", "to", "mode"}},
    {MessageKind::kPrivate, "PM", "private line", MessageRole::kLine, false, 0,
     {"target", "room", "type", "colour", "from", "text", "to", "mode"}},
    // One of the four line kinds above ("line", whole), numbered by its sender per
    // instance and timed when it was said; a resent line keeps both.
    {MessageKind::kNumberedLine, "L", "numbered line", MessageRole::kLine, false, 0,
     {"number", "time", "line"}},
    // The sender's answer to node's instance that asked from "from": its lines before
    // "owed" were said before the asker started, those from "owed" to before "first" are
    // no longer kept (too old); the lines from "first" on follow, resent.
    {MessageKind::kLinesSkipped, "LS", "lines not resent", MessageRole::kLine, false, 0,
     {"node", "instance", "from", "owed", "first"}},
    {MessageKind::kRecordRequest, "", "record request", MessageRole::kRecords, false, 0,
     {"serial", "record", "reply"}},
    {MessageKind::kRecordAnswer, "", "record answer", MessageRole::kRecords, false, 0,
     {"serial", "is status", "status", "answer"}},
    // Which node holds a session key (on <prefix>.who, the reply subject inside the seal);
    // every node answers on that reply subject whether it holds it.
    {MessageKind::kWhoHolds, "WHO", "who holds a key", MessageRole::kQuery, false, 0,
     {"key", "question", "reply"}},
    {MessageKind::kHolder, "HOLDS", "holder of a key", MessageRole::kQuery, false, 0,
     {"key", "question", "held"}},
};
// clang-format on

inline constexpr const MessageKindRow& KindRow(MessageKind kind) {
  return kMessageKinds[static_cast<size_t>(kind)];
}

// One field of one kind: its place after the tag.
struct MessageField {
  MessageKind kind;
  unsigned char index;
};

// The field of kind called name; a name the row does not hold fails the build.
consteval MessageField FieldOf(MessageKind kind, std::string_view name) {
  const MessageKindRow& row = KindRow(kind);
  for (size_t i = 0; i < row.Count(); ++i)
    if (row.fields[i] == name) return MessageField{kind, static_cast<unsigned char>(i)};
  throw "no such field";
}

// ---------------------------------------------------------------- the fields by name

inline constexpr MessageField kHeartbeatRelay = FieldOf(MessageKind::kHeartbeat, "relay");
inline constexpr MessageField kHeartbeatLines = FieldOf(MessageKind::kHeartbeat, "lines");
inline constexpr MessageField kTakenInstance = FieldOf(MessageKind::kTaken, "instance");
inline constexpr MessageField kWantNode = FieldOf(MessageKind::kWant, "node");
inline constexpr MessageField kMaySpeakNode = FieldOf(MessageKind::kMaySpeak, "node");
inline constexpr MessageField kMaySpeakKey = FieldOf(MessageKind::kMaySpeak, "key");
inline constexpr MessageField kMaySpeakRoom = FieldOf(MessageKind::kMaySpeak, "room");
inline constexpr MessageField kMaySpeakValue = FieldOf(MessageKind::kMaySpeak, "value");
inline constexpr MessageField kThrowOutNode = FieldOf(MessageKind::kThrowOut, "node");
inline constexpr MessageField kThrowOutKey = FieldOf(MessageKind::kThrowOut, "key");
inline constexpr MessageField kThrowOutRoom = FieldOf(MessageKind::kThrowOut, "room");
inline constexpr MessageField kRecordNode = FieldOf(MessageKind::kRecord, "node");
inline constexpr MessageField kRecordText = FieldOf(MessageKind::kRecord, "record");
inline constexpr MessageField kResetCheckName = FieldOf(MessageKind::kResetCheck, "name");
inline constexpr MessageField kResetCheckAddress = FieldOf(MessageKind::kResetCheck, "address");
inline constexpr MessageField kResetCheckRight = FieldOf(MessageKind::kResetCheck, "right");
inline constexpr MessageField kGuestShareIndex = FieldOf(MessageKind::kGuestShare, "index");
inline constexpr MessageField kGuestShareReserved = FieldOf(MessageKind::kGuestShare, "reserved");
inline constexpr MessageField kLinesWantedNode = FieldOf(MessageKind::kLinesWanted, "node");
inline constexpr MessageField kLinesWantedInstance = FieldOf(MessageKind::kLinesWanted, "instance");
inline constexpr MessageField kLinesWantedFrom = FieldOf(MessageKind::kLinesWanted, "from");
inline constexpr MessageField kLinesWantedSince = FieldOf(MessageKind::kLinesWanted, "since");

inline constexpr MessageField kUserKey = FieldOf(MessageKind::kUser, "key");
inline constexpr MessageField kUserName = FieldOf(MessageKind::kUser, "name");
inline constexpr MessageField kUserRoom = FieldOf(MessageKind::kUser, "room");
inline constexpr MessageField kUserNumber = FieldOf(MessageKind::kUser, "number");
inline constexpr MessageField kUserAddress = FieldOf(MessageKind::kUser, "address");
inline constexpr MessageField kUserColour = FieldOf(MessageKind::kUser, "colour");
inline constexpr MessageField kUserMaySpeak = FieldOf(MessageKind::kUser, "may speak");
inline constexpr MessageField kUserManager = FieldOf(MessageKind::kUser, "manager");
inline constexpr MessageField kUserPresence = FieldOf(MessageKind::kUser, "presence");
inline constexpr MessageField kUserGoneKey = FieldOf(MessageKind::kUserGone, "key");
inline constexpr MessageField kRoomName = FieldOf(MessageKind::kRoom, "name");
inline constexpr MessageField kRoomKind = FieldOf(MessageKind::kRoom, "kind");
inline constexpr MessageField kRoomBackground = FieldOf(MessageKind::kRoom, "background");
inline constexpr MessageField kRoomPermanent = FieldOf(MessageKind::kRoom, "permanent");
inline constexpr MessageField kRoomLocked = FieldOf(MessageKind::kRoom, "locked");
inline constexpr MessageField kRoomGoneName = FieldOf(MessageKind::kRoomGone, "name");
// M+ and M- share their fields, as K and B do.
inline constexpr MessageField kManagerAddedName = FieldOf(MessageKind::kManagerAdded, "name");
inline constexpr MessageField kManagerAddedRoom = FieldOf(MessageKind::kManagerAdded, "room");
inline constexpr MessageField kManagerRemovedName = FieldOf(MessageKind::kManagerRemoved, "name");
inline constexpr MessageField kManagerRemovedRoom = FieldOf(MessageKind::kManagerRemoved, "room");
inline constexpr MessageField kKickedText = FieldOf(MessageKind::kKicked, "text");
inline constexpr MessageField kKickedAdded = FieldOf(MessageKind::kKicked, "added");
inline constexpr MessageField kBannedText = FieldOf(MessageKind::kBanned, "text");
inline constexpr MessageField kBannedAdded = FieldOf(MessageKind::kBanned, "added");
inline constexpr MessageField kDumpBeginGeneration = FieldOf(MessageKind::kDumpBegin, "generation");
inline constexpr MessageField kDumpEndGeneration = FieldOf(MessageKind::kDumpEnd, "generation");

inline constexpr MessageField kPublic1Node = FieldOf(MessageKind::kPublic1, "node");
inline constexpr MessageField kPublic1To = FieldOf(MessageKind::kPublic1, "to");
inline constexpr MessageField kPublic1Room = FieldOf(MessageKind::kPublic1, "room");
inline constexpr MessageField kPublic1Type = FieldOf(MessageKind::kPublic1, "type");
inline constexpr MessageField kPublic1Colour = FieldOf(MessageKind::kPublic1, "colour");
inline constexpr MessageField kPublic1From = FieldOf(MessageKind::kPublic1, "from");
inline constexpr MessageField kPublic1Text = FieldOf(MessageKind::kPublic1, "text");
inline constexpr MessageField kPublic2Room = FieldOf(MessageKind::kPublic2, "room");
inline constexpr MessageField kPublic2Type = FieldOf(MessageKind::kPublic2, "type");
inline constexpr MessageField kPublic2Colour = FieldOf(MessageKind::kPublic2, "colour");
inline constexpr MessageField kPublic2From = FieldOf(MessageKind::kPublic2, "from");
inline constexpr MessageField kPublic2Text = FieldOf(MessageKind::kPublic2, "text");
inline constexpr MessageField kTaggedFromNode = FieldOf(MessageKind::kTagged, "from node");
inline constexpr MessageField kTaggedToNode = FieldOf(MessageKind::kTagged, "to node");
inline constexpr MessageField kTaggedTarget = FieldOf(MessageKind::kTagged, "target");
inline constexpr MessageField kTaggedRoom = FieldOf(MessageKind::kTagged, "room");
inline constexpr MessageField kTaggedType = FieldOf(MessageKind::kTagged, "type");
inline constexpr MessageField kTaggedColour = FieldOf(MessageKind::kTagged, "colour");
inline constexpr MessageField kTaggedFrom = FieldOf(MessageKind::kTagged, "from");
inline constexpr MessageField kTaggedText = FieldOf(MessageKind::kTagged, "text");
inline constexpr MessageField kTaggedTo = FieldOf(MessageKind::kTagged, "to");
inline constexpr MessageField kTaggedMode = FieldOf(MessageKind::kTagged, "mode");
inline constexpr MessageField kPrivateTarget = FieldOf(MessageKind::kPrivate, "target");
inline constexpr MessageField kPrivateRoom = FieldOf(MessageKind::kPrivate, "room");
inline constexpr MessageField kPrivateType = FieldOf(MessageKind::kPrivate, "type");
inline constexpr MessageField kPrivateColour = FieldOf(MessageKind::kPrivate, "colour");
inline constexpr MessageField kPrivateFrom = FieldOf(MessageKind::kPrivate, "from");
inline constexpr MessageField kPrivateText = FieldOf(MessageKind::kPrivate, "text");
inline constexpr MessageField kPrivateTo = FieldOf(MessageKind::kPrivate, "to");
inline constexpr MessageField kPrivateMode = FieldOf(MessageKind::kPrivate, "mode");
inline constexpr MessageField kNumberedLineNumber = FieldOf(MessageKind::kNumberedLine, "number");
inline constexpr MessageField kNumberedLineTime = FieldOf(MessageKind::kNumberedLine, "time");
inline constexpr MessageField kNumberedLineLine = FieldOf(MessageKind::kNumberedLine, "line");
inline constexpr MessageField kLinesSkippedNode = FieldOf(MessageKind::kLinesSkipped, "node");
inline constexpr MessageField kLinesSkippedInstance =
    FieldOf(MessageKind::kLinesSkipped, "instance");
inline constexpr MessageField kLinesSkippedFrom = FieldOf(MessageKind::kLinesSkipped, "from");
inline constexpr MessageField kLinesSkippedOwed = FieldOf(MessageKind::kLinesSkipped, "owed");
inline constexpr MessageField kLinesSkippedFirst = FieldOf(MessageKind::kLinesSkipped, "first");

inline constexpr MessageField kRequestSerial = FieldOf(MessageKind::kRecordRequest, "serial");
inline constexpr MessageField kRequestRecord = FieldOf(MessageKind::kRecordRequest, "record");
inline constexpr MessageField kRequestReply = FieldOf(MessageKind::kRecordRequest, "reply");
inline constexpr MessageField kAnswerSerial = FieldOf(MessageKind::kRecordAnswer, "serial");
inline constexpr MessageField kAnswerIsStatus = FieldOf(MessageKind::kRecordAnswer, "is status");
inline constexpr MessageField kAnswerStatus = FieldOf(MessageKind::kRecordAnswer, "status");
inline constexpr MessageField kAnswerText = FieldOf(MessageKind::kRecordAnswer, "answer");
inline constexpr MessageField kWhoHoldsKey = FieldOf(MessageKind::kWhoHolds, "key");
inline constexpr MessageField kWhoHoldsQuestion = FieldOf(MessageKind::kWhoHolds, "question");
inline constexpr MessageField kWhoHoldsReply = FieldOf(MessageKind::kWhoHolds, "reply");
inline constexpr MessageField kHolderKey = FieldOf(MessageKind::kHolder, "key");
inline constexpr MessageField kHolderQuestion = FieldOf(MessageKind::kHolder, "question");
inline constexpr MessageField kHolderHeld = FieldOf(MessageKind::kHolder, "held");

// ---------------------------------------------------------------- reading and writing

// A message read by ReadMessage: its kind and its fields. It points into the text it
// was read from, which must outlive it.
class CMessage {
 public:
  MessageKind Kind() const { return kind_; }
  const MessageKindRow& Row() const { return KindRow(kind_); }
  // The field's bytes; "" for an optional field left off, or a field of another kind.
  std::string_view Field(MessageField field) const;
  std::string Text(MessageField field) const { return std::string(Field(field)); }
  // The field as a decimal number (WireNumber), fallback when it is not one.
  long long Number(MessageField field, long long fallback = 0) const;
  // True when the message carries the field (an optional one may be left off).
  bool Has(MessageField field) const;

 private:
  friend bool ReadMessage(std::string_view, CMessage&);
  friend bool ReadMessage(std::string_view, MessageKind, CMessage&);
  bool Take(MessageKind kind, size_t first);

  MessageKind kind_ = MessageKind::kHello;
  size_t first_ = 0;  // where the fields after the tag begin
  std::vector<std::string_view> fields_;
};

// Reads a tagged message (the events subject). False, for input from the network, when
// payload is not whole netstrings, its tag names no tagged kind, or its count of fields
// is not its kind's.
bool ReadMessage(std::string_view payload, CMessage& message);
// Reads a message of kind (the records subject names its kinds): untagged for those,
// tagged and of that kind for every other. False as above.
bool ReadMessage(std::string_view payload, MessageKind kind, CMessage& message);

// Writes one message of kind, its fields by name and in order. Text is "" when a field
// of another kind, out of order or missing (but an optional tail) was given: such a
// message is never sent.
class CMessageWriter {
 public:
  explicit CMessageWriter(MessageKind kind);
  CMessageWriter& Add(MessageField field, std::string_view text);
  CMessageWriter& Add(MessageField field, long long number);
  std::string Text() const;

 private:
  bool Next(MessageField field);

  const MessageKind kind_;
  size_t count_ = 0;  // fields after the tag written so far
  bool bad_ = false;
  CWireWriter writer_;
};

// ---------------------------------------------------------------- the table's rules

namespace message_rules {
constexpr bool RowsInKindOrder() {
  for (size_t i = 0; i < std::size(kMessageKinds); ++i)
    if (static_cast<size_t>(kMessageKinds[i].kind) != i) return false;
  return true;
}
// Every kind but the records subject's has its own tag; those have none.
constexpr bool TagsDistinct() {
  for (const MessageKindRow& a : kMessageKinds) {
    if (a.tag.empty() != (a.role == MessageRole::kRecords)) return false;
    for (const MessageKindRow& b : kMessageKinds)
      if (&a != &b && !a.tag.empty() && a.tag == b.tag) return false;
  }
  return true;
}
constexpr bool FieldsWellFormed() {
  for (const MessageKindRow& row : kMessageKinds) {
    if (row.optional > row.Count()) return false;
    for (size_t i = row.Count(); i < row.fields.size(); ++i)
      if (!row.fields[i].empty()) return false;  // no name after a gap
    for (size_t i = 0; i < row.Count(); ++i)
      for (size_t j = i + 1; j < row.Count(); ++j)
        if (row.fields[i] == row.fields[j]) return false;
  }
  return true;
}
}  // namespace message_rules
static_assert(message_rules::RowsInKindOrder(), "kMessageKinds holds one row per kind, in order");
static_assert(message_rules::TagsDistinct(), "every tagged kind has its own tag");
static_assert(message_rules::FieldsWellFormed(), "field names distinct, none after a gap");

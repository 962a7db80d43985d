// The cluster's message kinds: the bytes on the bus, reading every kind back by name,
// and the one place that refuses what is not a message of a known kind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cluster/Messages.h"

namespace {

// A CMessageWriter takes a kind and its fields in order and gives a run of netstrings, headed by
// the kind's tag if it has one. ReadMessage turns such a payload into a CMessage, finding the kind
// by the tag or being told it by the caller, and the fields are then fetched by kind and place.
// The tests hold both directions to the same rules: the exact bytes, a full round trip over the
// kind table, and refusal of a wrong count, order or kind on either side.
TEST(Messages, TheBytesOnTheBusAreAsBefore) {
  // The length before each colon counts bytes, not characters: 大厅 is 4, -1 is 2 and an empty value
  // is written 0:, with nothing between. The record literal is split after \x06 because the C that
  // follows is a hex digit and would be drawn into the escape; its 7 bytes are CT, the separator,
  // CP1 and the end mark.
  struct Case {
    std::string written;
    const char* bytes;
  } cases[] = {
      {CMessageWriter(MessageKind::kHeartbeat).Text(), "2:HB,"},
      {CMessageWriter(MessageKind::kHeartbeat).Add(kHeartbeatRelay, "127.0.0.1:4000").Text(),
       "2:HB,14:127.0.0.1:4000,"},
      {CMessageWriter(MessageKind::kUser)
           .Add(kUserKey, "k7")
           .Add(kUserName, "ann")
           .Add(kUserRoom, "大厅")
           .Add(kUserNumber, 3)
           .Add(kUserAddress, "10.0.0.2")
           .Add(kUserColour, "red")
           .Add(kUserMaySpeak, 1)
           .Add(kUserManager, 0)
           .Add(kUserPresence, -1)
           .Text(),
       "1:U,2:k7,3:ann,4:大厅,1:3,8:10.0.0.2,3:red,1:1,1:0,2:-1,"},
      {CMessageWriter(MessageKind::kMaySpeak)
           .Add(kMaySpeakNode, "n2")
           .Add(kMaySpeakKey, "k7")
           .Add(kMaySpeakRoom, "r")
           .Add(kMaySpeakValue, 0)
           .Text(),
       "2:MS,2:n2,2:k7,1:r,1:0,"},
      {CMessageWriter(MessageKind::kManagerRemoved)
           .Add(kManagerRemovedName, "bo")
           .Add(kManagerRemovedRoom, "")
           .Text(),
       "2:M-,2:bo,0:,"},
      // The records subject's kinds carry no tag.
      {CMessageWriter(MessageKind::kRecordRequest)
           .Add(kRequestSerial, 7)
           .Add(kRequestRecord,
                "CT\x06"
                "CP1\x05")
           .Add(kRequestReply, "z.answers.n1.ab")
           .Text(),
       "1:7,7:CT\x06"
       "CP1\x05,15:z.answers.n1.ab,"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.bytes);
}

// Every kind of the table, written with a distinct value in each field, reads back as
// that kind with every value in its field.
TEST(Messages, EveryKindReadsBackByName) {
  // Walking the table itself means that a new row is covered without a change here.
  for (const MessageKindRow& row : kMessageKinds) {
    CMessageWriter writer(row.kind);
    // The writer accepts fields only in table order, so the places are filled from 0 upwards.
    for (size_t i = 0; i < row.Count(); ++i)
      writer.Add(MessageField{row.kind, static_cast<unsigned char>(i)}, "v" + std::to_string(i));
    const std::string text = writer.Text();
    // An empty text would mean that the writer refused the fields, and the reads below would then
    // say nothing useful.
    ASSERT_FALSE(text.empty()) << row.name;

    CMessage m;
    const bool tagged = !row.tag.empty();
    // A kind without a tag cannot be recognised from its bytes, so this read must fail for it,
    // while the read that names the kind must work for both sorts.
    EXPECT_EQ(ReadMessage(text, m), tagged) << row.name;
    ASSERT_TRUE(ReadMessage(text, row.kind, m)) << row.name;
    EXPECT_EQ(m.Kind(), row.kind) << row.name;
    for (size_t i = 0; i < row.Count(); ++i) {
      const MessageField field{row.kind, static_cast<unsigned char>(i)};
      EXPECT_TRUE(m.Has(field)) << row.name << " " << row.fields[i];
      EXPECT_EQ(m.Field(field), "v" + std::to_string(i)) << row.name << " " << row.fields[i];
    }
    // Read as a kind it is not, it is refused.
    const MessageKind other =
        row.kind == MessageKind::kHeartbeat ? MessageKind::kHello : MessageKind::kHeartbeat;
    // Heartbeat is tried as hello and the rest as heartbeat, so no kind is tried as itself.
    EXPECT_FALSE(ReadMessage(text, other, m)) << row.name;
  }
}

TEST(Messages, WhatIsNoMessageOfAKnownKindIsRefused) {
  // The tag is a real one, so this payload of 400,004 bytes has to be refused for its number of
  // fields.
  std::string manyFields = "1:U,";
  for (int i = 0; i < 100000; ++i) manyFields += "1:x,";
  // The rows stand just outside what is accepted. Kind G takes exactly one field, so none and two
  // both fail, and 2:HB fails for want of its closing comma. In the last row the k is in the tag's
  // place and does not match.
  struct Case {
    const char* what;
    std::string payload;
    std::optional<MessageKind> kind;  // the records subject names its kind
  } cases[] = {
      {"nothing", "", std::nullopt},
      {"an unknown tag", "3:ZZZ,1:a,", std::nullopt},
      {"a tag in lower case", "2:hb,", std::nullopt},
      {"an empty tag", "0:,1:a,1:b,1:c,", std::nullopt},
      {"not netstrings", "2:HB", std::nullopt},
      {"a field too few", "1:G,", std::nullopt},
      {"a field too many", "1:G,1:k,1:k,", std::nullopt},
      {"a field for a kind with none", "5:HELLO,1:x,", std::nullopt},
      {"the optional fields and one more", "2:HB,1:a,1:b,1:c,", std::nullopt},
      {"may speak without its value", "2:MS,2:n2,2:k7,1:r,", std::nullopt},
      {"a hundred thousand fields", manyFields, std::nullopt},
      {"a request a field short", "1:7,3:rec,", MessageKind::kRecordRequest},
      {"an answer a field long", "1:7,1:0,1:0,1:a,1:b,", MessageKind::kRecordAnswer},
      {"a tagged kind without its tag", "1:k,", MessageKind::kUserGone},
  };
  for (const Case& c : cases) {
    CMessage m;
    // Rows without a kind go through the overload that looks for a tag, the others through the one
    // that is told the kind.
    EXPECT_FALSE(c.kind ? ReadMessage(c.payload, *c.kind, m) : ReadMessage(c.payload, m)) << c.what;
  }
}

TEST(Messages, FieldsLeftOffOrOfAnotherKindReadEmpty) {
  CMessage m;
  // A heartbeat is complete without its optional fields, so a reader must ask Has to tell a
  // missing field from an empty one.
  ASSERT_TRUE(ReadMessage("2:HB,", m));
  EXPECT_FALSE(m.Has(kHeartbeatRelay));
  EXPECT_EQ(m.Field(kHeartbeatRelay), "");

  // The same object is filled again and must answer for the new kind only.
  ASSERT_TRUE(ReadMessage("1:G,2:k7,", m));
  EXPECT_EQ(m.Field(kUserGoneKey), "k7");
  EXPECT_FALSE(m.Has(kRoomGoneName));
  EXPECT_EQ(m.Field(kRoomGoneName), "");  // the same place of another kind
  // The text k7 is not a number, so the caller's fallback of -5 comes back.
  EXPECT_EQ(m.Number(kUserGoneKey, -5), -5);
}

// A wrong field spoils the whole message, and Text then gives an empty string, not the part that
// was right. For kUserGone, place 0 is its last field, so adding place 1 loses the valid key too.
TEST(Messages, AWriterGivenTheWrongFieldsWritesNothing) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"out of order", CMessageWriter(MessageKind::kManagerAdded)
                           .Add(kManagerAddedRoom, "r")
                           .Add(kManagerAddedName, "n")
                           .Text()},
      {"a field missing", CMessageWriter(MessageKind::kKicked).Add(kKickedText, "kim").Text()},
      {"a field of another kind",
       CMessageWriter(MessageKind::kKicked).Add(kBannedText, "kim").Add(kBannedAdded, 1).Text()},
      {"a field past the last", CMessageWriter(MessageKind::kUserGone)
                                    .Add(kUserGoneKey, "k")
                                    .Add(MessageField{MessageKind::kUserGone, 1}, "x")
                                    .Text()},
      {"no fields at all", CMessageWriter(MessageKind::kWant).Text()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, "") << c.what;
}

}  // namespace

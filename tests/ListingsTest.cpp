/*
 * Renders room and user listings into a CTextBuffer and compares the markup with strings built
 * here byte by byte. The tests make rooms in the registry, append users straight to a room's list
 * and then call the Append functions. A room's head count and its user list are separate state, so
 * a test sets both when it needs both. Rendering can also change a room, because a visit may give
 * it a kind, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/TextBuffer.h"
#include "pages/Listings.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {
// Appends to the user list only; the room's people count stays as MakeRoom set it. The session key
// is "k-" plus the name and the node is "n1", the pair a later RemoveUser must name. The room's
// key is stored in the user, and the listings go by it.
UserRef AddUser(const RoomRef& room, const char* name, int maySpeak, int manager, int presence) {
  auto u = std::make_shared<CUserSession>(name, "", room->GetKey().c_str(), "red",
                                          room->GetName().c_str(), "n1",
                                          (std::string("k-") + name).c_str(), 0, "1.1.1.1");
  u->SetMaySpeak(maySpeak);
  u->SetIsManager(manager);
  u->SetPresence(presence);
  room->Users().Append(u);
  return u;
}

std::string Form0(const char* session, const char* kind) {
  CTextBuffer b;
  AppendRoomLinks(*RoomRegistry(), b, session, kind);
  return b.CStr();
}

std::string Form3(const char* session, const char* kind) {
  CTextBuffer b;
  AppendRoomChoices(*RoomRegistry(), b, session, kind);
  return b.CStr();
}

// The expected line of one room for session s1 only, so it matches Form0 just when that session is
// passed. The name appears twice, as the join target and as the label, without URL encoding.
std::string Line0(const std::string& name, int count, bool locked = false) {
  return "<A HREF=\"/Blank?session=s1&message=/join%20" + name + "\" TARGET=\"_top\">" + name +
         "[在线" + std::to_string(count) + "人]" +
         (locked ? "<font color=#ff0000>LOCKED</font>" : "") + "</A><br>";
}
}  // namespace

class Listings : public WorldTest {};

TEST_F(Listings, Form0KindFilter) {
  MakeRoom("大厅", "系统", 1, 2)->SetLocked(1);
  MakeRoom("sysrun", "系统", 0);  // a system kind that is not permanent
  MakeRoom("mine", "自建", 0, 1);
  MakeRoom("custom", "游戏", 0);
  RoomRef bare = MakeRoom("bare", nullptr, 0);
  MakeRoom("permbare", nullptr, 1);
  MakeRoom("", "自建", 0);  // no name: never shown

  // sysrun is missing here: its kind fits, but this listing also wants the room to be permanent.
  EXPECT_EQ(Form0("s1", "系统"), Line0("大厅", 2, true));
  // Asking for 自建 brings in custom too, although its kind is 游戏, and bare, which had none. Rooms
  // with nobody in them are still listed.
  EXPECT_EQ(Form0("s1", "自建"), Line0("mine", 1) + Line0("custom", 0) + Line0("bare", 0));
  EXPECT_EQ(bare->GetKind(), "自建");                            // given on the first visit
  EXPECT_EQ(RoomRegistry()->FindByName("permbare")->GetKind(), "");  // form 0: not permanent only
  EXPECT_EQ(Form0("s1", "游戏"), Line0("custom", 0));
  // A kind without rooms gives no text at all here, where form 3 writes a placeholder.
  EXPECT_EQ(Form0("s1", "其他"), "");
}

TEST_F(Listings, SystemAndUserRoomsWithAndWithoutUserRooms) {
  MakeRoom("大厅", "系统", 1, 3);
  CTextBuffer b;
  AppendSystemAndUserRooms(*RoomRegistry(), b, "s1");
  EXPECT_EQ(std::string(b.CStr()), "<br>系统聊天室:" + Line0("大厅", 3) + "<br>自建聊天室(暂无)");
  MakeRoom("mine", "自建", 0);
  // The listing is added to what the buffer already holds, so without this the first result would
  // still stand in front of the second.
  b.Clear();
  AppendSystemAndUserRooms(*RoomRegistry(), b, "s1");
  EXPECT_EQ(std::string(b.CStr()),
            "<br>系统聊天室:" + Line0("大厅", 3) + "<br>自建聊天室:" + Line0("mine", 0));
}

TEST_F(Listings, Form3SystemRoomsForViewerAndGuest) {
  RoomRef hall = MakeRoom("大厅", "系统", 1, 2);
  hall->SetLocked(1);
  AddUser(hall, "ann", 1, 0, 0);
  // Hidden and muted, yet expected in the select below: these options leave out neither state,
  // unlike AppendUserList.
  AddUser(hall, "bob", 0, 0, 2);
  MakeRoom("sysrun", "系统", 0);
  const std::string key = hall->GetKey();
  const std::string select =
      "      <select name=\"D1\" size=\"1\" ><option>　　　在线2人　　　</option>"
      "<option>ann</option><option>bob</option></select><br><br>";
  // The link joins by the room's key and shows its name, whereas form 0 puts the name in both
  // places.
  EXPECT_EQ(Form3("s1", "系统"), "<a href=\"javascript:popwin('/Blank?session=s1&message=/join%20" +
                                     key + "','s1')\">大厅</a>" +
                                     "<font color=#ff0000>(LOCKED)</font>" + select);
  // Session 0000 gets the same room, lock mark and user select, but no link to join by.
  EXPECT_EQ(Form3("0000", "系统"), "大厅<font color=#ff0000>(LOCKED)</font>" + select);
}

TEST_F(Listings, Form3UserRoomsAndEmptyKinds) {
  EXPECT_EQ(Form3("s1", "系统"), "系统聊天室[暂无]");
  EXPECT_EQ(Form3("s1", "自建"), "自建聊天室[暂无]");
  MakeRoom("custom", "游戏", 0);  // form 3 shows exactly the kind 自建
  RoomRef bare = MakeRoom("bare", nullptr, 1, 4);
  EXPECT_EQ(Form3("s1", "自建"),
            "<OPTION style='color: #0000ff' value=/Blank?session=s1"
            "&message=/join%20" +
                bare->GetKey() + ">bare         在线4人</OPTION>");
  // Form 3 gives the missing kind to a permanent room as well; form 0 left permbare without one.
  EXPECT_EQ(bare->GetKind(), "自建");
  bare->SetLocked(1);
  EXPECT_EQ(Form3("0000", "自建"),
            "<option>bare<font color=#ff0000>(LOCKED)</font>      在线4人</option>");
  EXPECT_EQ(Form3("s1", "系统"), "系统聊天室[暂无]");
}

TEST_F(Listings, RoomsWithPeopleAndTheirUsersTags) {
  RoomRef hall = MakeRoom("大厅", "系统", 1, 2);
  AddUser(hall, "ann", 1, 0, 0);
  AddUser(hall, "bob", 1, 0, 2);
  RoomRef empty = MakeRoom("empty", "自建", 0);
  // The filter goes by the people count: this room has a user in its list but a count of 0, so it
  // must not appear, while locked has a count of 1 and no users and appears without tags.
  AddUser(empty, "ghost", 1, 0, 0);
  RoomRef locked = MakeRoom("locked", "自建", 0, 1);
  locked->SetLocked(1);
  CTextBuffer b;
  AppendRoomsWithPeople(*RoomRegistry(), b, "s1");
  EXPECT_EQ(std::string(b.CStr()),
            "<br>[<A HREF=\"/Blank?session=s1&message=/join%20大厅\" TARGET=\"_top\">大厅(2)</A>]"
            "[<font color=#ff0000>ann</font>][<font color=#ff0000>bob</font>]"
            "<br>[<A HREF=\"/Blank?session=s1&message=/join%20locked\" TARGET=\"_top\">locked(1)"
            "<font color=#ff0000>LOCKED</font></A>]");
}

TEST_F(Listings, UserListMarksEveryState) {
  RoomRef hall = MakeRoom("大厅", "系统", 1);
  // The '#' in a line stands for the opening link and the name. A manager keeps his mark even when
  // hidden, while another hidden user is dropped. A muted user is bracketed and keeps class flag0
  // when busy; only his sign turns to x.
  struct Row {
    const char* name;
    int maySpeak, manager, presence;
    const char* line;  // nullptr: not listed
  } rows[] = {
      {"m", 1, 1, 2, "<span class='flag2'>&</span>#</a><br>\r\n"},
      {"on", 1, 0, 0, "<span class='flag0'>(</span>#</a><br>\r\n"},
      {"busy", 1, 0, 1, "<span class='flag1'>x</span>#</a><br>\r\n"},
      {"muted", 0, 0, 0, "<span class='flag0'>(</span>[#</a>]<br>\r\n"},
      {"mutedbusy", 0, 0, 1, "<span class='flag0'>x</span>[#</a>]<br>\r\n"},
      {"hidden", 1, 0, 2, nullptr},
  };
  std::string expected;
  for (const Row& r : rows) {
    AddUser(hall, r.name, r.maySpeak, r.manager, r.presence);
    // The hidden user has already been added to the room, so it is the rendering that must leave
    // him out.
    if (!r.line) continue;
    std::string a = std::string("<a href=\"javascript:parent.choose('") + r.name +
                    "');\" target=form>" + r.name;
    std::string line = r.line;
    // For "on" this yields the flag0 span, then the choose('on') link with the text on, then the
    // closing tag. Each line needs its '#': without one, find gives npos and replace throws.
    line.replace(line.find('#'), 1, a);
    expected += line;
  }
  // A user whose room key names another room is not in this listing.
  hall->Users().Append(
      std::make_shared<CUserSession>("stray", "", "99999", "red", "大厅", "n1", "ks", 0, ""));
  CTextBuffer b;
  AppendUserList(hall->Users(), b, "大厅");
  EXPECT_EQ(std::string(b.CStr()), expected);

  CTextBuffer options, tags;
  AppendUserOptions(hall->Users(), options, "大厅");
  AppendUserTags(hall->Users(), tags);
  // The stray record carries this room's name but another key, so a match by name alone would let
  // it through.
  EXPECT_EQ(std::string(options.CStr()).find("stray"), std::string::npos);
  EXPECT_EQ(std::string(tags.CStr()).find("stray"), std::string::npos);
  EXPECT_EQ(std::string(options.CStr()).rfind("<option>m</option><option>on</option>", 0), 0u);
}

// The live user list reloads a frame when the fingerprint moves: it must move with every
// change of the listing's bytes (or of the count above them), and only then.
TEST_F(Listings, TheUserListFingerprintMovesExactlyWhenTheListChanges) {
  RoomRef hall = MakeRoom("大厅", "系统", 1);
  UserRef ann = AddUser(hall, "ann", 1, 0, 0);
  UserRef bob = AddUser(hall, "bob", 1, 0, 0);
  // The count is joined to the list's bytes because the fingerprint takes it too; otherwise
  // "counted in" would look like no change.
  auto shown = [&] {
    CTextBuffer b;
    AppendUserList(hall->Users(), b, "大厅");
    return std::string(b.CStr()) + "|" + std::to_string(hall->GetPeopleCount());
  };
  auto print = [&] { return UserListFingerprint(hall->Users(), "大厅", hall->GetPeopleCount()); };
  struct Change {
    const char* what;
    std::function<void()> act;
  };
  // The steps share one room and run in order, each on the state the last one left. Muting ann
  // shows nothing only because the step before hid her, and "leaves" removes the cy who entered
  // two steps earlier.
  const Change changes[] = {
      {"busy", [&] { ann->SetPresence(1); }},
      {"online again", [&] { ann->SetPresence(0); }},
      {"muted", [&] { bob->SetMaySpeak(0); }},
      {"busy while muted", [&] { bob->SetPresence(1); }},
      {"made manager", [&] { bob->SetIsManager(1); }},
      {"a hidden manager stays listed", [&] { bob->SetPresence(2); }},
      {"hidden", [&] { ann->SetPresence(2); }},
      {"a hidden user muted: nothing shows", [&] { ann->SetMaySpeak(0); }},
      {"renamed", [&] { bob->SetName("bo"); }},
      {"shown again", [&] { ann->SetPresence(0); }},
      {"counted in", [&] { hall->AddPerson(); }},
      {"enters", [&] { AddUser(hall, "cy", 1, 0, 0); }},
      {"enters hidden", [&] { AddUser(hall, "dee", 1, 0, 2); }},
      {"leaves", [&] { hall->Users().RemoveUser("k-cy", "n1"); }},
      {"a stray record of another room",
       [&] {
         hall->Users().Append(std::make_shared<CUserSession>("stray", "", "99999", "red", "大厅",
                                                             "n1", "ks", 0, ""));
       }},
  };
  for (const Change& c : changes) {
    const std::string before = shown();
    const uint64_t printed = print();
    c.act();
    // The table doesn't say which steps are visible; the rendered text decides. It fails both when
    // a change leaves the fingerprint alone and when the fingerprint moves without a change.
    EXPECT_EQ(shown() != before, print() != printed) << c.what << ": " << shown();
  }
}

TEST_F(Listings, LsRecordsOfOneRoom) {
  RoomRef hall = MakeRoom("大厅", "系统", 1);
  // Built by hand because AddUser fixes the number at 0 and the address, and both must show up in
  // the record.
  auto u = std::make_shared<CUserSession>("ann", "", hall->GetKey().c_str(), "red", "大厅", "n1",
                                          "ska", 5, "1.2.3.4");
  hall->Users().Append(u);
  CTextBuffer b;
  hall->Users().AppendLsRecords(b, "大厅");
  // Byte 06 parts a tag from its value and 05 ends the field. The literals are split after some
  // escapes because a hex escape takes in every hex digit that follows: \x06 directly before ann
  // would swallow the a.
  EXPECT_EQ(std::string(b.CStr()),
            "CT\x06LS\x05UN\x06"
            "ann\x05SS\x06ska\x05ND\x06n1\x05"
            "RM\x06大厅\x05MN\x06"
            "5\x05IP\x06"
            "1.2.3.4\x05\r\n");
}

// The chat window on a narrow screen, on the real binary: with [rooms] phone_layout a
// logon that names a narrow screen gets the frameset of rows and the wrapped input form,
// in every room it moves to; any other logon, or any logon without the setting, gets
// the frameset of columns.
#include <gtest/gtest.h>

#include <string>

#include "pages/PhoneLayout.h"
#include "support/PageClient.h"
#include "support/TestServer.h"

using namespace pageclient;

TEST(PhoneLayout, TheWidthFieldIsItsLeadingDigitsWithinBounds) {
  struct Case {
    const char* field;
    int width;
  } cases[] = {{"390", 390},
               {"390.5", 390},
               {"390abc", 390},
               {"", 0},
               {"-390", 0},
               {" 390", 0},
               {"100000", 100000},
               {"100001", 0},
               {"99999999999999999999390", 0}};
  for (const Case& c : cases) EXPECT_EQ(ScreenWidthField(c.field), c.width) << c.field;
  EXPECT_EQ(ScreenWidthField(nullptr), 0);
}

TEST(PhoneLayoutProtocol, NarrowScreensGetRowsOnlyWhenSet) {
  const std::string rows = "<frameset rows=\"*,0,0,0," + std::to_string(kPhoneFormHeight) + "\"";
  const std::string columns = "<frameset cols=\"*,150\"";
  struct Case {
    const char* settings;
    const char* width;  // nullptr: no field
    bool phone;
  } cases[] = {
      {"[rooms]\nphone_layout = 600\n", "390", true},
      {"[rooms]\nphone_layout = 600\n", "390abc", true},
      {"[rooms]\nphone_layout = 600\n", "600", false},
      {"[rooms]\nphone_layout = 600\n", "1280", false},
      {"[rooms]\nphone_layout = 600\n", nullptr, false},
      {"[rooms]\nphone_layout = 600\n", "-390", false},
      {"[rooms]\nphone_layout = 600\n", "99999999999390", false},
      {"", "390", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " width " + (c.width ? c.width : "none"));
    TestServer server(c.settings);
    std::string extra = "&from=yes&RoomName=" + UrlEncode("大厅");
    if (c.width) extra += "&screen_width=" + UrlEncode(c.width);
    std::string logon = Logon(server.Port(), "", "", extra);
    std::string key = FindSessionKey(logon);
    ASSERT_TRUE(IsSessionKey(key)) << logon;
    EXPECT_NE(logon.find(c.phone ? rows : columns), std::string::npos) << logon;
    EXPECT_EQ(logon.find(c.phone ? columns : rows), std::string::npos) << logon;
    std::string form =
        HttpGet(server.Port(), "/mainform?session=" + key + "&RoomName=" + UrlEncode("大厅"));
    EXPECT_EQ(form.find("<div class=\"phone\">") != std::string::npos, c.phone) << form;
    // Every control of the input form is there, in either layout.
    for (const char* control :
         {"name='towho'", "name='addwordcolor'", "name='addsays'", "name='Status_Select'",
          "name='Function_Select'", "name='towhoway'", "name='spliteframe'", "name='messagetemp'",
          "name='back_cmd'", "name='forward_cmd'", "name=submit8",
          "/logout?session=", "&message=/help", "register.html"})
      EXPECT_NE(form.find(control), std::string::npos) << control;
    if (!c.phone) continue;
    EXPECT_NE(form.find("javascript:top.ShowList();"), std::string::npos) << form;
    // The layout goes with the user into the next room.
    std::string moved =
        HttpGet(server.Port(), "/Blank?session=" + key + "&message=" + UrlEncode("/join lobby"));
    EXPECT_NE(moved.find(rows), std::string::npos) << moved;
  }
}

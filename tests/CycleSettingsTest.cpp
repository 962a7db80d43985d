#include <gtest/gtest.h>

#include <string>

#include "chat/ChatGlobals.h"
#include "chat/Cycle.h"
#include "chat/CycleSettings.h"
#include "foundation/Settings.h"

// The numbers keep the fallbacks their readers always had: a missing, zero, negative or
// non-numeric value gives the default.
TEST(CycleSettings, NumbersFallBackAsTheirReadersDid) {
  struct Case {
    const char* ini;
    int sessionTimeout;
    int accountWorkWaitMs;
    bool keepCharRefs;
  } cases[] = {
      {"", 600, 10000, false},
      {"[network]\nsession_timeout = 90\n[accounts]\ncheck_wait = 3\n[text]\nkeep_char_refs = 1\n",
       90, 3000, true},
      {"[network]\nsession_timeout = 0\n[accounts]\ncheck_wait = 0\n[text]\nkeep_char_refs = 0\n",
       600, 10000, false},
      {"[network]\nsession_timeout = -5\n[accounts]\ncheck_wait = -1\n", 600, 10000, false},
      {"[network]\nsession_timeout = ten\n[accounts]\ncheck_wait = x\n[text]\nkeep_char_refs = y\n",
       600, 10000, false},
  };
  for (const Case& c : cases) {
    LoadSettingsFromText(c.ini);
    CCycleSettings s = CCycleSettings::FromTable();
    EXPECT_EQ(s.sessionTimeout, c.sessionTimeout) << c.ini;
    EXPECT_EQ(s.accountWorkWaitMs, c.accountWorkWaitMs) << c.ini;
    EXPECT_EQ(s.keepCharRefs, c.keepCharRefs) << c.ini;
  }
  FreeSettings();
}

// A cycle reads its settings once: a change of the table afterwards is seen by the next
// cycle, not by lines and pages of this one. Without a cycle the table is read as it is.
TEST(CycleSettings, ReadOncePerCycle) {
  LoadSettingsFromText("[general]\nManagerName = boss\n[text]\nMSG_SYSTEM = sys\n");
  EXPECT_EQ(CycleSettings().managerName, "boss") << "no cycle: the table now";
  CreateCycle();
  ReadCycleSettings();
  LoadSettingsFromText("[general]\nManagerName = other\n[text]\nMSG_SYSTEM = changed\n");
  EXPECT_EQ(CycleSettings().managerName, "boss");
  EXPECT_EQ(CycleSettings().msgSystem, "sys");
  DestroyCycle();
  EXPECT_EQ(CycleSettings().managerName, "other");
  FreeSettings();
}

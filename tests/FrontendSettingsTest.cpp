// The HTTP layer's settings: read once per cycle with their defaults, and the settings
// table itself only when no cycle has set them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "frontend/ClientConnection.h"
#include "frontend/ForwardedFor.h"
#include "frontend/FrontendSettings.h"
#include "support/TestWorld.h"

TEST(FrontendSettings, FromTableAppliesTheDefaultsAndFallbacks) {
  struct Case {
    const char* ini;
    std::vector<std::string> proxies;
    int timeout;
    bool inCluster;
    std::string secret;
  } cases[] = {
      {"", {}, 120, false, ""},
      {"[general]\nconnection_timeout = 0\n", {}, 120, false, ""},
      {"[general]\nconnection_timeout = -5\n", {}, 120, false, ""},
      {"[general]\nconnection_timeout = 30\n", {}, 30, false, ""},
      {"[network]\ntrusted_proxies = 10.0.0.5, 127.0.0.1\n",
       {"10.0.0.5", "127.0.0.1"},
       120,
       false,
       ""},
      // An entry that is no address ends the list; the addresses before it stay.
      {"[network]\ntrusted_proxies = 10.0.0.5 proxy.lan 127.0.0.1\n", {"10.0.0.5"}, 120, false, ""},
      {"[cluster]\nsecret = s3\n", {}, 120, false, "s3"},
      {"[cluster]\nurl = nats://127.0.0.1:4222\nsecret = s3\n", {}, 120, true, "s3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    LoadSettingsFromText(c.ini);
    CFrontendSettings s = CFrontendSettings::FromTable();
    FreeSettings();
    EXPECT_EQ(s.trustedProxies, c.proxies);
    EXPECT_EQ(s.connectionTimeout, c.timeout);
    EXPECT_EQ(s.inCluster, c.inCluster);
    EXPECT_EQ(s.clusterSecret, c.secret);
  }
}

// A cycle reads them once: a later change of the table is not seen until the next
// cycle; without a cycle every call reads the table.
TEST(FrontendSettings, ACycleReadsThemOnce) {
  {
    TestWorld world("[general]\nconnection_timeout = 30\n[network]\ntrusted_proxies = 127.0.0.1\n");
    LoadSettingsFromText("[general]\nconnection_timeout = 45\n");
    EXPECT_EQ(ConnectionTimeout(), 30);
    EXPECT_EQ(ClientAddress("127.0.0.1", "203.0.113.7"), "203.0.113.7");
    FreeSettings();
  }
  LoadSettingsFromText("[general]\nconnection_timeout = 45\n");
  EXPECT_EQ(ConnectionTimeout(), 45);
  EXPECT_EQ(ClientAddress("127.0.0.1", "203.0.113.7"), "127.0.0.1");
  FreeSettings();
}

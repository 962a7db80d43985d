// The help files by topic: a typed topic picks a file inside the help directory only.
#include <gtest/gtest.h>

#include <string>

#include "commands/HelpText.h"
#include "support/TestWorld.h"

TEST(HelpText, FileByTopicElseTheDefault) {
  TestWorld world;
  world.Write("site/help/two_words9.html", "TOPIC\n");
  world.Write("site/help/index.html", "INDEX\n");
  world.Write("site/help/____.html", "CHINESE\n");
  world.Write("site/secret.html", "SECRET\n");
  const struct {
    const char* topic;
    const char* shown;
  } cases[] = {
      {"Two Words9", "TOPIC"}, {"two words9", "TOPIC"},  {"nosuch", "INDEX"},
      {"", "INDEX"},           {"帮助", "CHINESE"},      {"../index", "INDEX"},
      {"../secret", "INDEX"},  {"/etc/passwd", "INDEX"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(HelpText(k.topic), std::string("<BR>\r\n") + k.shown + "\n\r\n") << k.topic;
}

// Console lines: text from the network is escaped so that it cannot end a line.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Console.h"

namespace {

TEST(Console, EscapedTextHoldsNoControlByte) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"node1", "node1"},
      {"n\r\nCluster: peer x joined", "n\\x0D\\x0ACluster: peer x joined"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\x1b[2J\x7f", "tab\\x09here\\x1B[2J\\x7F"},
      {"back\\x0A", "back\\x5Cx0A"},  // a written-out escape stays apart from a real one
      {"大厅", "大厅"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleEscaped(c.text), c.shown) << c.shown;
}

}  // namespace

// The cluster's wire form: fields survive any bytes, and hostile input is refused whole.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cluster/Wire.h"

namespace {

TEST(Wire, FieldsWithAnyBytesComeBackUnchanged) {
  const std::string odd("a\x05" "b\x06\r\n,:9", 8);
  std::string text = CWireWriter().Add("P2").Add("").Add(odd).Add(-42).Text();
  std::vector<std::string_view> f;
  ASSERT_TRUE(ParseWire(text, f));
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "P2");
  EXPECT_EQ(f[1], "");
  EXPECT_EQ(f[2], odd);
  EXPECT_EQ(WireNumber(f[3]), -42);
}

TEST(Wire, EveryCutOfAMessageIsRefused) {
  std::string text = CWireWriter().Add("U").Add("key").Add("name").Text();
  std::vector<std::string_view> f;
  for (size_t cut = 1; cut < text.size(); ++cut) {
    bool whole = text[cut - 1] == ',';  // a cut between fields leaves whole fields
    EXPECT_EQ(ParseWire(std::string_view(text).substr(0, cut), f), whole) << cut;
    if (!whole) {
      EXPECT_TRUE(f.empty());
    }
  }
}

TEST(Wire, MalformedInputIsRefused) {
  const char* cases[] = {
      "3:ab,",          // length past the field
      "2:abc,",         // no ',' where the field ends
      "x:ab,",          // no length
      "2ab,",           // no ':'
      "9999999999:a,",  // a length of ten digits
      "4294967297:a,",  // ten digits that wrap a 32-bit length
      "2:ab",           // the final ',' missing
  };
  std::vector<std::string_view> f;
  for (const char* c : cases) {
    EXPECT_FALSE(ParseWire(c, f)) << c;
    EXPECT_TRUE(f.empty()) << c;
  }
}

TEST(Wire, MoreFieldsThanTheBoundAreRefused) {
  std::vector<std::string_view> f;
  EXPECT_TRUE(ParseWire("1:a,1:b,1:c,", f, 3));
  EXPECT_EQ(f.size(), 3u);
  EXPECT_FALSE(ParseWire("1:a,1:b,1:c,", f, 2));
  EXPECT_TRUE(f.empty());
}

TEST(Wire, NumbersOutsideTheFormFallBack) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"17", 17}, {"-3", -3}, {"", 7}, {"-", 7}, {"1x", 7}, {"1234567890123456789", 7}};
  for (const Case& c : cases) EXPECT_EQ(WireNumber(c.text, 7), c.value) << c.text;
}

}  // namespace

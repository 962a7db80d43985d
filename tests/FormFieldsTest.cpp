#include <gtest/gtest.h>

#include <string>

#include "frontend/FormFields.h"

TEST(FormFields, DecodesEachField) {
  struct Case {
    const char* parameters;
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"session=abc&RoomName=x", "session", "abc"},
      {"session=abc&RoomName=x", "RoomName", "x"},
      {"&a=1", "a", "1"},                     // one leading '&' is skipped
      {"a=1;b=2", "b", "2"},                  // ';' cuts like '&'
      {"m=hello+world", "m", "hello world"},  // '+' is a blank
      {"m=%41%62", "m", "Ab"},                // hex digits in either case
      {"m=%4a%4A", "m", "JJ"},
      {"m=a%0Db%0d", "m", "ab"},        // a decoded CR vanishes
      {"m=a%26b%3Bc", "m", "a&b;c"},    // cut before decoding
      {"m=%B4%F3%BC%D2", "m", "大家"},  // GB2312 bytes
      {"m=%zz1", "m",
       std::string("\0"
                   "1",
                   2)},       // non-hex digits count as 0
      {"m=50%", "m", "50%"},  // a trailing '%' never reads past the part
      {"m=5%4&n=1", "m", "5%4"},
      {"m=5%4&n=1", "n", "1"},
      {"a=1&a=2", "a", "1"},  // the first field of that name
      {"a&a=2", "a", ""},     // it has no '=': empty
      {"ab=1", "a", ""},      // names compare whole
      {"A=1", "a", ""},       // and case-sensitively
      {"a=x=y", "a", "x=y"},
      {"a=1", "", ""},
      {"a=1&", "b", ""},
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    CFormFields f;
    f.Parse("/p", c.parameters);
    // Byte for byte, zero bytes included, and then the terminator.
    const char* got = f.GetField(c.name);
    ASSERT_NE(got, nullptr);
    size_t i = 0;
    while (i < c.value.size() && got[i] == c.value[i]) ++i;
    EXPECT_TRUE(i == c.value.size() && got[i] == '\0')
        << c.parameters << " [" << c.name << "] gave " << got;
  }
}

TEST(FormFields, KeepsBoundedCopies) {
  std::string longPath(3000, 'p');
  std::string longParameters = "a=" + std::string(3000, 'x');
  CFormFields f;
  f.Parse(longPath.c_str(), longParameters.c_str());
  EXPECT_EQ(std::string(f.GetPath()).size(), 1023u);
  EXPECT_EQ(std::string(f.GetField("a")).size(), 1021u);
  f.Parse(nullptr, nullptr);
  EXPECT_STREQ(f.GetPath(), "");
  EXPECT_STREQ(f.GetField("a"), "") << "a new Parse starts empty";
  f.Parse("/x?a=1", "");
  EXPECT_STREQ(f.GetField("a"), "") << "the path never yields fields";
}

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

// A value keeps no trace of a CR that decoding drops, and a NUL ends GetField's text:
// the flag tells whether the value as sent held any byte below 0x20.
TEST(FormFields, TellsWhetherAValueAsSentHeldAControlByte) {
  struct Case {
    const char* parameters;
    const char* name;
    bool control;
  };
  const Case cases[] = {
      {"u=ev%0Dx", "u", true},    // CR, which GetField drops
      {"u=ev%00x", "u", true},    // NUL, at which GetField ends
      {"u=ev%0Ax", "u", true},    // LF
      {"u=ev%09x", "u", true},    // tab
      {"u=ev%1Fx", "u", true},    // the last control byte
      {"u=ev%01", "u", true},     // at the end
      {"u=%zz", "u", true},       // a non-hex escape decodes to NUL
      {"u=ev\rx", "u", true},     // a raw CR in the parameters
      {"u=ev%20x", "u", false},   // blank
      {"u=ev%7Fx", "u", false},   // DEL is no byte below 0x20
      {"u=%B4%F3", "u", false},   // GB2312 bytes
      {"u=plain", "u", false},    // plain text
      {"u", "u", false},          // no value
      {"", "u", false},           // no field
      {"u=a&v=%0D", "u", false},  // only the named field counts
      {"u=a&v=%0D", "v", true},   // that one
      {"u=a&u=%0D", "u", false},  // the first field of that name, as GetField
      {"u%0D=a", "u", false},     // a CR in the name goes: the value is clean
      {"u=a%3D%0Db", "u", true},  // an encoded '=' inside the value
  };
  for (const Case& c : cases) {
    CFormFields f;
    f.Parse("/p", c.parameters);
    EXPECT_EQ(f.FieldHasControlByte(c.name), c.control) << c.parameters << " [" << c.name << "]";
  }
}

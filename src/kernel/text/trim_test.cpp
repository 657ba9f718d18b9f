#include "kernel/text/trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::text {
namespace {

TEST(Trim, AsciiSpaceOrAGivenSet) {
  struct Case {
    std::string_view in, start, end, both;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {"\r\na\t", "a\t", "\r\na", "a"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no Unicode space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim(c.in), c.both) << c.in;
  }
  EXPECT_EQ(trim_end(trim_start(" \tv \r\n", " \t"), " \t\r\n"), "v");
  EXPECT_EQ(trim("\vx\v", " "), "\vx\v");
}

TEST(Trim, UnicodeWhiteSpaceCharacterByCharacter) {
  struct Case {
    std::string in, start, end;
  } cases[] = {
      {"", "", ""},
      {"\xe3\x80\x80\xc2\xa0 x\xe2\x80\xa8", "x\xe2\x80\xa8", "\xe3\x80\x80\xc2\xa0 x"},
      // U+200B is no White_Space; a lone continuation byte is one non-space character.
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {" \x80 ", "\x80 ", " \x80"},
      // An overlong space is malformed, so not space.
      {"\xc0\xa0x", "\xc0\xa0x", "\xc0\xa0x"},
      // A sequence cut short at the end stays.
      {"x \xe3\x80", "x \xe3\x80", "x \xe3\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_unicode_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim_unicode(c.in), trim_unicode_end(trim_unicode_start(c.in))) << c.in;
  }
}

}  // namespace
}  // namespace sorvane::text

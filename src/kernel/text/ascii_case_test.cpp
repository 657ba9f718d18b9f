#include "kernel/text/ascii_case.hpp"

#include <gtest/gtest.h>

namespace sorvane::text {
namespace {

TEST(AsciiCase, MapsAndComparesAsciiLettersOnly) {
  EXPECT_EQ(ascii_lowercase("Hello, WORLD @[`{ \xc3\x84"), "hello, world @[`{ \xc3\x84");
  EXPECT_EQ(ascii_uppercase("Hello, world @[`{ \xc3\xa4"), "HELLO, WORLD @[`{ \xc3\xa4");

  EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_TRUE(equals_ignore_ascii_case("", ""));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  // Only letters fold: '@' and '`' sit next to 'A' and 'a' but are not one case of the other.
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));
  EXPECT_FALSE(equals_ignore_ascii_case("[", "{"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xc3\x84", "\xc3\xa4"));

  EXPECT_TRUE(contains_ignore_ascii_case("text/HTML; charset=utf-8", "html"));
  EXPECT_TRUE(contains_ignore_ascii_case("abc", ""));
  EXPECT_TRUE(contains_ignore_ascii_case("", ""));
  EXPECT_FALSE(contains_ignore_ascii_case("ab", "abc"));
  EXPECT_FALSE(contains_ignore_ascii_case("a-b-c", "abc"));
}

}  // namespace
}  // namespace sorvane::text

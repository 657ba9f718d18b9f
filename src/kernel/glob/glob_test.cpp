#include "kernel/glob/glob.hpp"

#include <gtest/gtest.h>

namespace sorvane::glob {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(GlobTest, MatchesWholeTextsOnly) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "tray-menu", true},
      {"tray-*", "tray-menu", true},
      {"tray-*", "tray-", true},
      {"tray-*", "tray", false},
      {"*-menu", "tray-menu", true},
      {"*a*b", "xxaxxbxb", true},
      {"*a*b", "xxaxxbxc", false},
      {"a**b", "ab", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"?", "", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"m?in", "main", true},
      {"[mt]ain", "tain", true},
      {"[mt]ain", "rain", false},
      {"[!mt]ain", "rain", true},
      {"[!mt]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[*?]", "*", true},
      {"[*?]", "x", false},
      {"[é-ë]", "ê", true},
      {"a]", "a]", true},
      {"*x", "\xffx", true},
      {"?", "\xff", true},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().text();
    EXPECT_EQ(pattern->matches(c.text), c.matches) << '"' << c.pattern << "\" on \"" << c.text << '"';
  }
}

TEST(GlobTest, RejectsMalformedPatterns) {
  struct Bad {
    const char* pattern;
    const char* error;
  };
  const Bad cases[] = {
      {"[main", "unclosed character class at 0"},
      {"ma[in", "unclosed character class at 2"},
      {"[]", "unclosed character class at 0"},
      {"[!", "unclosed character class at 0"},
      {"[z-a]", "invalid range at 2"},
      {"\xff", "pattern is not UTF-8 at 0"},
  };
  for (const Bad& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_FALSE(pattern) << c.pattern;
    EXPECT_EQ(pattern.error().text(), c.error) << c.pattern;
  }
}

TEST(GlobTest, PlainTextIsLiteral) {
  EXPECT_TRUE(Pattern::compile("interaction-bubble")->is_literal());
  EXPECT_FALSE(Pattern::compile("interaction-*")->is_literal());
}

TEST(GlobTest, ManyStarsStayFast) {
  // A run of stars against a long text that fails at the end must not
  // explode: each star only ever retries the last one's share.
  auto pattern = Pattern::compile("*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches(std::string(20000, 'a')));
}

}  // namespace
}  // namespace sorvane::glob

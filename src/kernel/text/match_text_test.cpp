#include "kernel/text/match_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kernel/text/ordinal_table.hpp"

namespace sorvane::text {
namespace {

TEST(MatchText, TrimsComposesAndLowerCasesFully) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Visual Studio Code\t", "visual studio code"},
      {"\xc2\xa0\xef\xbc\xb2\xef\xbd\x85\xef\xbd\x90.DOCX\xe3\x80\x80", "rep.docx"},  // full-width letters, NBSP, ideographic space
      {"\xef\xac\x81le", "file"},                                                   // the fi ligature decomposes
      {"\xe1\xba\x9e", "\xc3\x9f"},                                                 // capital sharp s
      {"\xc4\xb0", "i\xcc\x87"},                                                    // dotted capital I: the full mapping
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},
      {"", ""},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},  // a stray byte reads as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_match_text(c.in), c.out) << c.in;
}

TEST(MatchText, SlugOfADisplayName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Visual Studio Code 2022", "visual-studio-code-2022"},
      {"--Editor!! ", "editor"},
      {"My.App (x64)", "my.app-x64"},
      {"\xc3\x9cnicode\xe2\x80\x94T\xc3\xa9st", "\xc3\xbcnicode-t\xc3\xa9st"},
      {"\xc2\xbd", "\xc2\xbd"},           // a number that is no digit counts
      {"\xc4\xb0x", "i\xcc\x87x"},        // one unit, two characters written
      {"!!!", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_name_slug(c.in), c.out) << c.in;

  // 128 units at most; a cut right after a dash leaves no trailing dash.
  EXPECT_EQ(app_name_slug(std::string(200, 'a')), std::string(128, 'a'));
  EXPECT_EQ(app_name_slug(std::string(127, 'a') + " b"), std::string(127, 'a'));
  EXPECT_EQ(app_name_slug(std::string(126, 'a') + " bc"), std::string(126, 'a') + "-b");
}

TEST(MatchText, PlaceholderKeyOfAnApplication) {
  EXPECT_EQ(normalize_app_name_key("ed.exe", "  Editor "), "migrated|editor");
  EXPECT_EQ(normalize_app_name_key("ed.exe", "\xe2\x80\x83"), std::nullopt);
  EXPECT_EQ(normalize_app_name_key("ed.exe", std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_app_name_key("migrated|editor", "Editor"), std::nullopt);
  EXPECT_EQ(normalize_app_name_key("x", "\xc3\x84pp"), "migrated|\xc3\xa4pp");
}

TEST(OrdinalTable, NumbersFollowFirstAddition) {
  OrdinalTable t;
  EXPECT_EQ(ordinal_of(t, "b"), 1u);
  EXPECT_EQ(ordinal_of(t, "a"), 2u);
  EXPECT_EQ(ordinal_of(t, "b"), 1u);
  EXPECT_EQ(ordinal_of(t, "B"), 3u);
  ASSERT_NE(t.text_of(2), nullptr);
  EXPECT_EQ(*t.text_of(2), "a");
  EXPECT_EQ(t.text_of(0), nullptr);
  EXPECT_EQ(t.text_of(4), nullptr);
  EXPECT_EQ(t.number_of("a"), 2u);
}

}  // namespace
}  // namespace sorvane::text

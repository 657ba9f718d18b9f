#include "kernel/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::text {
namespace {

TEST(Utf8, AcceptsWellFormedOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"long ascii then multibyte", std::string(17, 'A') + "\xE2\x82\xAC", true},
      {"lone lead byte", "\xC3", false},
      {"lone continuation", "\x80", false},
      {"overlong two bytes", std::string("\xC0\x80", 2), false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong four bytes", "\xF0\x80\x80\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "\xFF", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"cut short", "\xE2\x82", false},
      {"bad byte after a long ascii run", std::string(9, 'A') + "\xFF" + std::string(8, 'A'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.name;
}

}  // namespace
}  // namespace sorvane::text

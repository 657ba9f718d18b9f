#include "kernel/text/base64.hpp"

#include <gtest/gtest.h>

namespace sorvane::text {
namespace {

TEST(Base64, DecodesUnpaddedTextStrictly) {
  struct Case {
    std::string_view text;
    Base64Alphabet alphabet;
    bool strict;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", Base64Alphabet::standard, true, ""},
      {"TWFu", Base64Alphabet::standard, true, "Man"},
      {"TWE", Base64Alphabet::standard, true, "Ma"},
      {"TQ", Base64Alphabet::standard, true, "M"},
      {"TR", Base64Alphabet::standard, true, std::nullopt},  // leftover bits not zero
      {"TR", Base64Alphabet::standard, false, "M"},
      {"T", Base64Alphabet::standard, true, std::nullopt},  // a lone final character
      {"T", Base64Alphabet::standard, false, ""},
      {"TQ==", Base64Alphabet::standard, true, std::nullopt},  // padding
      {"-_8", Base64Alphabet::url, true, "\xfb\xff"},
      {"-_8", Base64Alphabet::standard, true, std::nullopt},
      {"+/8", Base64Alphabet::standard, true, "\xfb\xff"},
      {"+/8", Base64Alphabet::url, true, std::nullopt},
      {"TW Fu", Base64Alphabet::standard, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_unpadded(c.text, c.alphabet, c.strict), c.bytes) << c.text;
  }
}

TEST(Base64, EncodesEitherAlphabetWithOrWithoutPadding) {
  EXPECT_EQ(encode_base64("\xfb\xff", Base64Alphabet::url, false), "-_8");
  EXPECT_EQ(encode_base64("M", Base64Alphabet::standard, false), "TQ");
  EXPECT_EQ(encode_base64("Man", Base64Alphabet::url, false), "TWFu");
}

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"\xfb\xff", "+/8="}};
  for (const auto& [bytes, text] : cases) {
    std::string out = "x";
    append_base64(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(out, "x" + std::string(text));
  }
}

}  // namespace
}  // namespace sorvane::text

#include "kernel/text/hex.hpp"

#include <gtest/gtest.h>

namespace sorvane::text {
namespace {

TEST(Hex, LowerCaseDigitsAndSha256) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lower_hex(bytes), "000fa5ff");
  EXPECT_EQ(lower_hex({}), "");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hex, DigitsAndValuesAgreeInBothCases) {
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_value(hex_digit(v)), static_cast<int>(v));
    EXPECT_EQ(hex_value(hex_digit(v, HexCase::upper)), static_cast<int>(v));
  }
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) EXPECT_EQ(hex_value(c), -1) << int(c);
  std::string out;
  append_hex(out, 0xA5);
  append_hex(out, 0x0F, HexCase::upper);
  EXPECT_EQ(out, "a50F");
}

TEST(Hex, DecodesExactlyTwoDigitsAByte) {
  std::uint8_t out[2] = {};
  ASSERT_TRUE(decode_hex("a5F0", out));
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(out[1], 0xF0);
  for (std::string_view bad : {"a5f", "a5f00", "a5g0", "a5 0", "", "-5f0"}) {
    EXPECT_FALSE(decode_hex(bad, out)) << bad;
  }
  EXPECT_TRUE(decode_hex("", std::span<std::uint8_t>()));
}

}  // namespace
}  // namespace sorvane::text

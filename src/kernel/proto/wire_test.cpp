#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kernel/proto/body.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/proto/reader.hpp"
#include "kernel/proto/test_hex.hpp"
#include "kernel/proto/wire.hpp"

namespace sorvane::proto {
namespace {

using testing::hex;
using testing::join;
using testing::repeat;
using testing::to_hex;

TEST(Varint, EncodesWithSevenBitsPerByte) {
  struct Case {
    std::uint64_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {16383, "FF 7F"},
      {16384, "80 80 01"},
      {0xFFFFFFFFULL, "FF FF FF FF 0F"},
      {std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    Bytes out(10);
    std::size_t n = static_cast<std::size_t>(write_varint(out.data(), c.value) - out.data());
    out.resize(n);
    EXPECT_EQ(to_hex(out), c.bytes) << c.value;
    EXPECT_EQ(varint_size(c.value), n) << c.value;
  }
}

TEST(Varint, DecodesAndRefusesMalformed) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> value;  // nullopt: "invalid varint"
    std::size_t consumed = 0;
  };
  const Bytes nine_ff = repeat(hex("FF"), 9);
  const Case cases[] = {
      {"zero", hex("00"), 0, 1},
      {"one byte", hex("7F 55"), 127, 1},
      {"two bytes", hex("AC 02"), 300, 2},
      {"redundant continuation", hex("80 00"), 0, 2},
      {"largest", join({nine_ff, hex("01")}), std::numeric_limits<std::uint64_t>::max(), 10},
      {"tenth byte above one", join({nine_ff, hex("02")}), std::nullopt},
      {"eleven bytes", join({repeat(hex("80"), 10), hex("00")}), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
      {"cut short", hex("80"), std::nullopt},
      {"cut short after several", hex("FF FF FF"), std::nullopt},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    std::uint64_t v = 0;
    bool ok = r.read_varint(v);
    ASSERT_EQ(ok, c.value.has_value()) << c.name;
    if (ok) {
      EXPECT_EQ(v, *c.value) << c.name;
      EXPECT_EQ(static_cast<std::size_t>(r.pos() - c.bytes.data()), c.consumed) << c.name;
    } else {
      EXPECT_EQ(r.error().description, "invalid varint") << c.name;
    }
  }
}

TEST(ZigZag, MapsSignedOntoSmallUnsigned) {
  EXPECT_EQ(zigzag32(0), 0u);
  EXPECT_EQ(zigzag32(-1), 1u);
  EXPECT_EQ(zigzag32(1), 2u);
  EXPECT_EQ(zigzag32(std::numeric_limits<std::int32_t>::min()), 0xFFFFFFFFu);
  EXPECT_EQ(zigzag64(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::uint64_t>::max());
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{-987654321012},
                         std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(unzigzag64(zigzag64(v)), v);
  }
  for (std::int32_t v : {0, 1, -1, 65536, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(unzigzag32(zigzag32(v)), v);
  }
}

// Every body below is read by the shared empty-reply decoder, which skips all
// fields: what fails, fails in the key or in the skipping.
TEST(EmptyReply, KeysAndSkippingFollowTheWireRules) {
  struct Case {
    const char* name;
    Bytes body;
    const char* error;  // nullptr: decodes
  };
  const Case cases[] = {
      {"empty body", Bytes{}, nullptr},
      {"every wire type skipped", hex("08 96 01 11 01 02 03 04 05 06 07 08 1A 02 61 62 25 01 02 03 04"), nullptr},
      {"well-formed group", hex("0B 08 01 12 00 0C"), nullptr},
      {"group inside a group", hex("0B 13 14 0C"), nullptr},
      {"largest field number", hex("F8 FF FF FF 0F 01"), nullptr},
      {"key above 32 bits", hex("80 80 80 80 10"), "invalid key value: 4294967296"},
      {"wire type 6", hex("0E"), "invalid wire type value: 6"},
      {"wire type 7 before field 0", hex("07"), "invalid wire type value: 7"},
      {"wire type 7 in the largest key", hex("FF FF FF FF 0F"), "invalid wire type value: 7"},
      {"field 0", hex("00"), "invalid tag value: 0"},
      {"field 0 length-delimited", hex("02 00"), "invalid tag value: 0"},
      {"key cut short", hex("80"), "invalid varint"},
      {"varint value missing", hex("08"), "invalid varint"},
      {"fixed64 cut short", hex("09 01 02 03 04 05 06 07"), "buffer underflow"},
      {"fixed32 cut short", hex("0D 01 02 03"), "buffer underflow"},
      {"length past the end", hex("0A 05 61 62"), "buffer underflow"},
      {"length missing", hex("0A"), "invalid varint"},
      {"end group without start", hex("0C"), "unexpected end group tag"},
      {"end group of another field", hex("0B 14"), "unexpected end group tag"},
      {"group never closed", hex("0B 08 01"), "invalid varint"},
      {"value inside a group past the end", hex("0B 0A 05 41"), "buffer underflow"},
  };
  for (const auto& c : cases) {
    auto r = decode_empty_reply(c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().description, c.error) << c.name;
      EXPECT_TRUE(r.error().stack.empty()) << c.name;
    }
  }
}

// A field that lies inside `depth` groups of field 1.
Bytes nested_groups(int depth, const Bytes& inner) {
  return join({repeat(hex("0B"), depth), inner, repeat(hex("0C"), depth)});
}

TEST(EmptyReply, GroupSkipsSpendTheRecursionBudget) {
  EXPECT_TRUE(decode_empty_reply(nested_groups(99, hex("08 01"))).has_value());
  EXPECT_TRUE(decode_empty_reply(nested_groups(100, {})).has_value());  // the innermost group is empty

  auto r = decode_empty_reply(nested_groups(100, hex("08 01")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().description, "recursion limit reached");
}

TEST(TopLevelFieldWalk, YieldsEachKeyAndSkipsItsValue) {
  const Bytes body = hex("0A 00 10 05 1A 02 08 01 0B 10 01 0C 25 00 00 00 00 0A 01 61");
  TopLevelFieldWalk walk(body);
  std::vector<FieldKey> keys;
  while (auto key = walk.next()) keys.push_back(*key);
  EXPECT_FALSE(walk.failed());
  const std::vector<FieldKey> expected = {
      {1, WireType::LengthDelimited}, {2, WireType::Varint},       {3, WireType::LengthDelimited},
      {1, WireType::StartGroup},      {4, WireType::ThirtyTwoBit}, {1, WireType::LengthDelimited},
  };
  EXPECT_EQ(keys, expected);
}

TEST(TopLevelFieldWalk, StopsAtAMalformedBody) {
  struct Case {
    const char* name;
    Bytes body;
    std::size_t keys_before_failure;
  };
  const Case cases[] = {
      {"value cut short", hex("0A 00 0A 03 61"), 1},
      {"field 0", hex("00"), 0},
      {"wire type 6", hex("08 01 0E"), 1},
      {"end group at the top level", hex("0C"), 0},
      {"field inside 100 groups", nested_groups(100, hex("08 01")), 0},
  };
  for (const auto& c : cases) {
    TopLevelFieldWalk walk(c.body);
    std::size_t n = 0;
    while (walk.next()) ++n;
    EXPECT_TRUE(walk.failed()) << c.name;
    EXPECT_EQ(n, c.keys_before_failure) << c.name;
    EXPECT_FALSE(walk.next().has_value()) << c.name;
  }
  const Bytes deep_body = nested_groups(99, hex("08 01"));
  TopLevelFieldWalk deep(deep_body);
  EXPECT_TRUE(deep.next().has_value());
  EXPECT_FALSE(deep.next().has_value());
  EXPECT_FALSE(deep.failed());
}

TEST(MessageDecodeError, TextNamesInnermostPairFirst) {
  MessageDecodeError e{"invalid string value: data is not UTF-8 encoded",
                       {{"FriendView", "display_name"}, {"AcceptFriendRequestResponse", "friend"}}};
  EXPECT_EQ(e.to_string(),
            "failed to decode Protobuf message: FriendView.display_name: AcceptFriendRequestResponse.friend: "
            "invalid string value: data is not UTF-8 encoded");
  EXPECT_EQ(MessageDecodeError{"buffer underflow"}.to_string(), "failed to decode Protobuf message: buffer underflow");
}

TEST(Scalars, SignAndWidthRules) {
  auto encoded = [](auto write) {
    Bytes out(16);
    out.resize(static_cast<std::size_t>(write(out.data()) - out.data()));
    return to_hex(out);
  };
  // int32 is sign-extended to 64 bits; uint32 is not.
  EXPECT_EQ(encoded([](std::uint8_t* p) { return kind::Int32::write(p, -1); }), "FF FF FF FF FF FF FF FF FF 01");
  EXPECT_EQ(kind::Int32::size(-1), 10u);
  EXPECT_EQ(encoded([](std::uint8_t* p) { return kind::UInt32::write(p, 0xFFFFFFFFu); }), "FF FF FF FF 0F");
  EXPECT_EQ(encoded([](std::uint8_t* p) { return kind::SInt32::write(p, -1); }), "01");
  EXPECT_EQ(encoded([](std::uint8_t* p) { return kind::Double::write(p, 1.0); }), "00 00 00 00 00 00 F0 3F");

  // A 32-bit field keeps the low 32 bits of whatever varint arrives.
  Bytes big = hex("FF FF FF FF FF FF FF FF FF 01");
  Reader r1(big);
  std::int32_t i32 = 0;
  ASSERT_TRUE(kind::Int32::read(r1, i32));
  EXPECT_EQ(i32, -1);
  Bytes five = hex("80 80 80 80 10");  // 2^32: low 32 bits are zero
  Reader r2(five);
  std::uint32_t u32 = 7;
  ASSERT_TRUE(kind::UInt32::read(r2, u32));
  EXPECT_EQ(u32, 0u);
  Bytes two = hex("02");
  Reader r3(two);
  bool b = false;
  ASSERT_TRUE(kind::Bool::read(r3, b));
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace sorvane::proto

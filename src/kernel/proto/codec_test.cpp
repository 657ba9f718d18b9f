// Generated codecs over the test schema (proto/testdata).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/proto/codec.hpp"
#include "kernel/proto/test_hex.hpp"
#include "kernel/proto/test_samples.hpp"
#include "testdata/kinds.pb.hpp"
#include "testdata/message_registry.pb.hpp"

namespace sorvane::testdata {
namespace {

using proto::Bytes;
using proto::decode;
using proto::encode;
using proto::encoded_size;
using proto::testing::hex;
using proto::testing::join;
using proto::testing::repeat;
using proto::testing::EncodeCase;
using proto::testing::encoding;
using proto::testing::to_hex;

Presence with_choice_text(std::string text) {
  Presence p;
  p.choice.emplace<Presence::kCText>(std::move(text));
  return p;
}

TEST(Encode, ExactBytes) {
  Presence wrapped_zero;
  wrapped_zero.choice.emplace<Presence::kCWrapped>(0);
  Tree tree;
  tree.left.emplace().label = "x";
  Tree tree_alt;
  tree_alt.extra.emplace<Tree::kAlt>();  // present but never filled: an empty message

  const EncodeCase cases[] = {
      encoding("defaults write nothing", Scalars{}, ""),
      encoding("int32 -1 takes ten bytes", Scalars{.f_int32 = -1}, "28 FF FF FF FF FF FF FF FF FF 01"),
      encoding("enum -1 likewise", Scalars{.f_enum = -1}, "60 FF FF FF FF FF FF FF FF FF 01"),
      encoding("uint32 is zero-extended", Scalars{.f_uint32 = 0xFFFFFFFFu}, "58 FF FF FF FF 0F"),
      encoding("bool true is the byte 1", Scalars{.f_bool = true}, "40 01"),
      encoding("field 16 has a two-byte key", Scalars{.f_sint64 = -1}, "80 01 01"),
      encoding("sint32 is zigzagged", Scalars{.f_sint32 = -2}, "78 03"),
      encoding("largest field number", Scalars{.f_far = 1}, "F8 FF FF FF 0F 01"),
      encoding("fixed32", Scalars{.f_fixed32 = 1}, "3D 01 00 00 00"),
      encoding("double", Scalars{.f_double = 1.0}, "09 00 00 00 00 00 00 F0 3F"),
      encoding("negative zero is written", Scalars{.f_float = -0.0f}, "15 00 00 00 80"),
      encoding("fields in number order", Scalars{.f_double = 0, .f_int64 = 1, .f_string = "ab", .f_sint64 = 1},
               "18 01 4A 02 61 62 80 01 02"),
      encoding("present optional zero", Presence{.o_int32 = 0}, "08 00"),
      encoding("present optional empty text", Presence{.o_string = ""}, "12 00"),
      encoding("present empty nested message", Presence{.nested = Scalars{}}, "2A 00"),
      encoding("present wrapper holding false", Presence{.w_bool = false}, "4A 00"),
      encoding("present wrapper holding true", Presence{.w_bool = true}, "4A 02 08 01"),
      encoding("wrapper holding text", Presence{.w_string = "a"}, "32 03 0A 01 61"),
      encoding("timestamp", Presence{.at = proto::Timestamp{1, 2}}, "7A 04 08 01 10 02"),
      encoding("oneof member with empty text", with_choice_text(""), "A2 01 00"),
      encoding("oneof wrapper holding zero", wrapped_zero, "C2 01 00"),
      encoding("reserved-word members", Presence{.default_ = "d", .major_ = 3}, "F2 01 01 64 F8 01 03"),
      encoding("other well-known types are generated", Presence{.span = wkt::Duration{.seconds = 1}},
               "82 02 02 08 01"),
      encoding("packed int32", Repeated{.r_int32 = {1, -1}}, "2A 0B 01 FF FF FF FF FF FF FF FF FF 01"),
      encoding("packed fixed32", Repeated{.r_fixed32 = {1, 2}}, "3A 08 01 00 00 00 02 00 00 00"),
      encoding("packed bools", Repeated{.r_bool = {true, false}}, "42 02 01 00"),
      encoding("unpacked keeps one key per value", Repeated{.r_unpacked = {1, 0}}, "88 01 01 88 01 00"),
      encoding("repeated text keeps empty elements", Repeated{.r_string = {"", "a"}}, "4A 00 4A 01 61"),
      encoding("repeated empty message is written", Repeated{.r_messages = {Scalars{}}}, "92 01 00"),
      encoding("empty sequences write nothing", Repeated{}, ""),
      encoding("map entry", Maps{.counts = {{"a", 1}}}, "0A 05 0A 01 61 10 01"),
      encoding("map entry of defaults keeps both parts", Maps{.counts = {{"", 0}}}, "0A 04 0A 00 10 00"),
      encoding("map message value", Maps{.by_id = {{0, Shared{}}}}, "12 04 08 00 12 00"),
      encoding("map entries in key order", Maps{.flags = {{true, ""}, {false, "x"}}},
               "1A 05 08 00 12 01 78 1A 04 08 01 12 00"),
      encoding("recursive field", tree, "12 03 0A 01 78"),
      encoding("empty boxed oneof member", tree_alt, "22 00"),
      encoding("empty message", Nothing{}, ""),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.encoded), c.expected) << c.name;
    EXPECT_EQ(c.size, c.encoded.size()) << c.name;
    EXPECT_EQ(c.encoded.capacity(), c.encoded.size()) << c.name;
  }
}

// Records whose two encoding passes disagree, as a fault of the generator or
// of the runtime would make them: Liar measures `measured` and writes
// `written`, and may write a nested message whose length it never recorded.
struct Liar {
  std::string measured;
  std::string written;
  bool unrecorded_nested = false;
};

std::size_t fields_size(const Liar& m, proto::SizeCache&) {
  return m.measured.empty() ? 0 : 1 + proto::delimited_size(m.measured.size());
}

std::uint8_t* write_fields(const Liar& m, std::uint8_t* p, proto::SizeCache& c) {
  if (!m.written.empty()) p = proto::write_field<proto::kind::String, 0x0A>(p, m.written, c);
  if (m.unrecorded_nested) p = proto::write_message_field<0x12>(p, Shared{.name = "n"}, c);
  return p;
}

struct LiarHolder {
  Liar inner;
};

std::size_t fields_size(const LiarHolder& m, proto::SizeCache& c) { return 1 + proto::message_size(m.inner, c); }

std::uint8_t* write_fields(const LiarHolder& m, std::uint8_t* p, proto::SizeCache& c) {
  return proto::write_message_field<0x0A>(p, m.inner, c);
}

TEST(Encode, PassesThatDisagreeFailTheEncode) {
  const std::string big(4096, 'x');
  const struct {
    const char* name;
    Liar liar;
  } cases[] = {
      {"one byte more", {"abc", "abcd"}},
      {"much more than nothing", {"", big}},
      {"one byte less", {"abcd", "abc"}},
      {"a length never recorded", {"", "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto alone = encode(c.liar);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().measured, encoded_size(c.liar));
    EXPECT_TRUE(alone.error().to_string().starts_with("failed to encode Protobuf message: ")) << alone.error().to_string();
    // Inside a message that measured it, whatever the nested length says.
    EXPECT_FALSE(encode(LiarHolder{c.liar}));
  }
  EXPECT_EQ(to_hex(encode(Liar{"abc", "abc"}).value()), "0A 03 61 62 63");
  EXPECT_EQ(to_hex(encode(LiarHolder{{"abc", "abc"}}).value()), "0A 05 0A 03 61 62 63");
}

// Bounded short of what they measured, generated writers fail at every cut
// and write nothing past the bound.
TEST(Encode, GeneratedWritersStayWithinTheirBound) {
  auto check = [](const auto& m, const char* name) {
    constexpr std::uint8_t kGuard = 0xA5;
    proto::SizeCache measured;
    const std::size_t n = fields_size(m, measured);
    ASSERT_GT(n, 0u) << name;
    for (std::size_t cut = 0; cut < n; ++cut) {
      proto::SizeCache c;
      fields_size(m, c);
      Bytes buffer(n, kGuard);
      c.bound(buffer.data(), cut);
      const std::uint8_t* end = write_fields(m, buffer.data(), c);
      const bool kept = end <= buffer.data() + cut &&
                        std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(cut), buffer.end(),
                                    [](std::uint8_t b) { return b == kGuard; });
      if (c.written(end) || !kept) {
        ADD_FAILURE() << name << " cut to " << cut << " of " << n << " bytes: "
                      << (c.written(end) ? "reported as written" : "wrote past the bound");
        return;
      }
    }
  };
  check(full_holder(), "holder");
  check(extreme_scalars(), "extreme scalars");
  check(full_repeated(), "repeated");
  check(full_maps(), "maps");
}

TEST(RoundTrip, EveryFieldKindSurvives) {
  auto check = [](const auto& m, const char* name) {
    using T = std::decay_t<decltype(m)>;
    auto decoded = decode<T>(encode(m).value());
    ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().to_string();
    EXPECT_EQ(*decoded, m) << name;
  };
  check(full_holder(), "holder");
  check(extreme_scalars(), "extreme scalars");
  check(full_repeated(), "repeated");
  check(full_maps(), "maps");
  check(Outer{.middle = Outer::Middle{.leaf = Outer::Middle::Leaf{.v = 1}}, .direct = Outer::Middle::Leaf{}},
        "nested types");
}

TEST(Decode, MergeRules) {
  // A repeated scalar keeps the last value.
  EXPECT_EQ(decode<Scalars>(hex("28 01 28 02"))->f_int32, 2);
  // A repeated singular message merges: fields set in either are set.
  auto merged = decode<Holder>(hex("0A 02 28 01 0A 02 40 01 0A 02 28 03"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->scalars, (Scalars{.f_int32 = 3, .f_bool = true}));
  // A repeated field appends, taking packed and unpacked runs alike.
  EXPECT_EQ(decode<Repeated>(hex("28 01 2A 02 02 03 28 04"))->r_int32, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(decode<Repeated>(hex("8A 01 02 05 06"))->r_unpacked, (std::vector<std::int32_t>{5, 6}));
  EXPECT_EQ(decode<Repeated>(hex("3D 01 00 00 00 3A 04 02 00 00 00"))->r_fixed32,
            (std::vector<std::uint32_t>{1, 2}));
  // A wrapper merges like a message; an unknown field inside it is skipped.
  EXPECT_EQ(decode<Presence>(hex("3A 02 08 05 3A 02 18 01"))->w_int64, 5);
  // A 32-bit field keeps the low bits of a 64-bit varint.
  EXPECT_EQ(decode<Scalars>(hex("28 FF FF FF FF 0F"))->f_int32, -1);
}

TEST(Decode, MergeRoutineAddsToTheCallersRecord) {
  Scalars s{.f_int32 = 4, .f_bool = true};
  const Bytes occurrence = hex("04 28 09 4A 00");
  proto::Reader r(occurrence);
  ASSERT_TRUE(proto::merge_message(r, proto::WireType::LengthDelimited, s, proto::kRecursionLimit));
  EXPECT_EQ(s, (Scalars{.f_int32 = 9, .f_bool = true}));
  EXPECT_EQ(r.pos(), r.end());

  proto::Reader spent(occurrence);
  EXPECT_FALSE(proto::merge_message(spent, proto::WireType::LengthDelimited, s, 0));
  EXPECT_EQ(spent.error().description, "recursion limit reached");
}

TEST(Decode, OneofKeepsOneMember) {
  // The same message member merges; another member replaces it.
  auto same = decode<Presence>(hex("AA 01 02 28 01 AA 01 02 40 01"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(std::get<Presence::kCMessage>(same->choice), (Scalars{.f_int32 = 1, .f_bool = true}));

  auto switched = decode<Presence>(hex("AA 01 02 28 01 A2 01 01 61 AA 01 02 40 01"));
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(std::get<Presence::kCMessage>(switched->choice), (Scalars{.f_bool = true}));

  // Two members of one C++ type stay apart by position.
  auto other = decode<Presence>(hex("A2 01 01 61 BA 01 01 62"));
  ASSERT_TRUE(other.has_value());
  ASSERT_EQ(other->choice.index(), Presence::kCOtherText);
  EXPECT_EQ(std::get<Presence::kCOtherText>(other->choice), "b");

  auto none = decode<Presence>(Bytes{});
  EXPECT_EQ(none->choice.index(), 0u);
}

TEST(Decode, MapEntries) {
  // A later entry for a key replaces the earlier; missing parts read as defaults.
  auto m = decode<Maps>(hex("0A 05 0A 01 61 10 01 0A 05 0A 01 61 10 02 0A 00 0A 02 10 05 12 02 12 00"));
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->counts, (std::map<std::string, std::int32_t>{{"", 5}, {"a", 2}}));
  EXPECT_EQ(m->by_id, (std::map<std::int64_t, Shared>{{0, Shared{}}}));
}

TEST(Decode, UnknownFieldsAreSkippedWhateverTheirWireType) {
  const Bytes known = hex("28 07");
  const Bytes unknown = hex("A0 01 01 A9 01 01 02 03 04 05 06 07 08 B2 01 02 61 62 BB 01 08 01 BC 01 C5 01 01 02 03 04");
  auto plain = decode<Scalars>(known);
  auto noisy = decode<Scalars>(join({unknown, known, unknown}));
  ASSERT_TRUE(noisy.has_value()) << noisy.error().to_string();
  EXPECT_EQ(*noisy, *plain);
  // Skipped content is not kept: re-encoding drops it.
  EXPECT_EQ(encode(*noisy).value(), known);
}

template <class T>
std::string outcome(const Bytes& body) {
  auto r = decode<T>(body);
  return r ? "ok" : r.error().to_string();
}

TEST(Decode, FailuresNameEachPairOnTheWayOut) {
  struct Case {
    const char* name;
    std::string (*decode)(const Bytes&);
    Bytes body;
    const char* text;
  };
  const std::string prefix = "failed to decode Protobuf message: ";
  const Case cases[] = {
      {"invalid UTF-8", outcome<Scalars>, hex("28 01 4A 02 C3 28"),
       "Scalars.f_string: invalid string value: data is not UTF-8 encoded"},
      {"invalid UTF-8 nested", outcome<Holder>, hex("0A 04 4A 02 C3 28"),
       "Scalars.f_string: Holder.scalars: invalid string value: data is not UTF-8 encoded"},
      {"bytes are not checked", outcome<Scalars>, hex("52 02 C3 28"), nullptr},
      {"varint field sent length-delimited", outcome<Scalars>, hex("2A 00"),
       "Scalars.f_int32: invalid wire type: LengthDelimited (expected Varint)"},
      {"fixed32 field sent as varint", outcome<Scalars>, hex("38 01"),
       "Scalars.f_fixed32: invalid wire type: Varint (expected ThirtyTwoBit)"},
      {"double field sent as fixed32", outcome<Scalars>, hex("0D 00 00 00 00"),
       "Scalars.f_double: invalid wire type: ThirtyTwoBit (expected SixtyFourBit)"},
      {"known field as end group", outcome<Scalars>, hex("2C"),
       "Scalars.f_int32: invalid wire type: EndGroup (expected Varint)"},
      {"known field as start group", outcome<Scalars>, hex("4B 4C"),
       "Scalars.f_string: invalid wire type: StartGroup (expected LengthDelimited)"},
      {"message field sent as varint", outcome<Holder>, hex("08 01"),
       "Holder.scalars: invalid wire type: Varint (expected LengthDelimited)"},
      {"repeated text sent as varint", outcome<Repeated>, hex("48 01"),
       "Repeated.r_string: invalid wire type: Varint (expected LengthDelimited)"},
      {"repeated varint sent as fixed64", outcome<Repeated>, hex("29 00 00 00 00 00 00 00 00"),
       "Repeated.r_int32: invalid wire type: SixtyFourBit (expected Varint)"},
      {"oneof member reports the oneof", outcome<Presence>, hex("AA 01 04 4A 02 C3 28"),
       "Scalars.f_string: Presence.choice: invalid string value: data is not UTF-8 encoded"},
      {"scalar oneof member", outcome<Presence>, hex("B0 01 80"), "Presence.choice: invalid varint"},
      {"wrapper reports its own pair", outcome<Presence>, hex("3A 02 0A 00"),
       "Int64Value.value: Presence.w_int64: invalid wire type: LengthDelimited (expected Varint)"},
      {"timestamp reports its own pair", outcome<Presence>, hex("7A 02 08 80"),
       "Timestamp.seconds: Presence.at: invalid varint"},
      {"map entry", outcome<Maps>, hex("0A 04 0A 02 C3 28"),
       "Maps.counts: invalid string value: data is not UTF-8 encoded"},
      {"recursive type", outcome<Holder>, hex("12 05 12 03 0A 01 FF"),
       "Tree.label: Tree.left: Holder.trees: invalid string value: data is not UTF-8 encoded"},
      {"text past the end", outcome<Scalars>, hex("4A 05 61"), "Scalars.f_string: buffer underflow"},
      {"nested message past the end", outcome<Holder>, hex("0A 05 08 01"), "Holder.scalars: buffer underflow"},
      {"nested field runs past its message", outcome<Holder>, hex("0A 02 4A 03 61 62 63"),
       "Holder.scalars: delimited length exceeded"},
      {"packed fixed run cut short at the end", outcome<Repeated>, hex("3A 03 01 02 03"),
       "Repeated.r_fixed32: buffer underflow"},
      {"packed fixed run of a bad length", outcome<Repeated>, hex("3A 03 01 02 03 04"),
       "Repeated.r_fixed32: delimited length exceeded"},
      {"packed varint runs past its run", outcome<Repeated>, hex("2A 01 80 01"),
       "Repeated.r_int32: delimited length exceeded"},
      {"packed varint cut short", outcome<Repeated>, hex("2A 01 80"), "Repeated.r_int32: invalid varint"},
      {"unknown field adds no pair", outcome<Holder>, hex("0A 02 A4 01"), "Holder.scalars: unexpected end group tag"},
      {"bad key inside a nested message", outcome<Holder>, hex("0A 01 07"), "Holder.scalars: invalid wire type value: 7"},
      {"bad key at the top", outcome<Scalars>, hex("80 80 80 80 10"), "invalid key value: 4294967296"},
      {"good fields before a failure", outcome<Scalars>, hex("28 01 40 01 00"), "invalid tag value: 0"},
  };
  for (const auto& c : cases) {
    std::string got = c.decode(c.body);
    if (c.text == nullptr) {
      EXPECT_EQ(got, "ok") << c.name;
    } else {
      EXPECT_EQ(got, prefix + c.text) << c.name;
    }
  }
}

// Tree nested `depth` times through `left`, the innermost carrying `content`.
Bytes left_chain(int depth, const Bytes& content) {
  Bytes body = content;
  for (int i = 0; i < depth; ++i) {
    Bytes outer = hex("12");
    std::uint8_t len[10];
    std::size_t n = static_cast<std::size_t>(proto::write_varint(len, body.size()) - len);
    outer.insert(outer.end(), len, len + n);
    outer.insert(outer.end(), body.begin(), body.end());
    body = std::move(outer);
  }
  return body;
}

TEST(Decode, RecursionBudgetOfOneHundred) {
  const Bytes label = hex("0A 01 78");
  const Bytes unknown = hex("50 01");

  auto deepest = decode<Tree>(left_chain(100, label));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().to_string();
  const Tree* t = &*deepest;
  for (int i = 0; i < 100; ++i) t = &*t->left;
  EXPECT_EQ(t->label, "x");

  auto too_deep = decode<Tree>(left_chain(101, label));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().description, "recursion limit reached");
  EXPECT_EQ(too_deep.error().stack.size(), 101u);
  EXPECT_EQ(too_deep.error().stack.front(), (proto::DecodeFrame{"Tree", "left"}));

  // Skipping spends the same budget: no skip is left for the deepest message.
  EXPECT_TRUE(decode<Tree>(left_chain(99, unknown)).has_value());
  auto skip = decode<Tree>(left_chain(100, unknown));
  ASSERT_FALSE(skip.has_value());
  EXPECT_EQ(skip.error().description, "recursion limit reached");

  // Groups inside a nested message count on top of the nesting: the fields of
  // Holder.scalars have 99 left, so a field inside 99 groups there is too deep.
  auto groups = [](int depth) {
    Bytes inner = join({repeat(hex("A3 01"), depth), hex("08 01"), repeat(hex("A4 01"), depth)});
    Bytes body = hex("0A");
    std::uint8_t len[10];
    body.insert(body.end(), len, proto::write_varint(len, inner.size()));
    return join({body, inner});
  };
  EXPECT_TRUE(decode<Holder>(groups(98)).has_value());
  auto deep_groups = decode<Holder>(groups(99));
  ASSERT_FALSE(deep_groups.has_value());
  EXPECT_EQ(deep_groups.error().to_string(), "failed to decode Protobuf message: Holder.scalars: recursion limit reached");
}

TEST(Registry, FindsCodecsByFullName) {
  auto codecs = message_codecs();
  ASSERT_FALSE(codecs.empty());
  EXPECT_TRUE(std::is_sorted(codecs.begin(), codecs.end(),
                             [](const auto& a, const auto& b) { return a.full_name < b.full_name; }));
  Holder h = full_holder();
  auto again = decode_any("sorvane.testdata.Holder", encode(h).value());
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ(**again, encode(h).value());
  EXPECT_TRUE(decode_any("sorvane.testdata.Tree.Inner", Bytes{}).has_value());
  EXPECT_TRUE(decode_any("sorvane.testdata.Shared", Bytes{}).has_value());
  EXPECT_FALSE(decode_any("sorvane.testdata.Missing", Bytes{}).has_value());
  auto bad = decode_any("sorvane.testdata.Scalars", hex("00"));
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->has_value());
}

TEST(Services, MethodDescriptorsNameTheRoute) {
  static_assert(std::is_same_v<TestService::Echo::Request, Scalars>);
  static_assert(std::is_same_v<TestService::Plant::Response, Nothing>);
  static_assert(std::is_same_v<TestService::Ping::Request, wkt::Empty>);
  EXPECT_EQ(TestService::Plant::service, "TestService");
  EXPECT_EQ(TestService::Plant::method, "Plant");
  EXPECT_EQ(TestService::Plant::path, "/sorvane.testdata.TestService/Plant");
}

}  // namespace
}  // namespace sorvane::testdata

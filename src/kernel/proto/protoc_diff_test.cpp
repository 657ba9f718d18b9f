// Our codecs against protoc's own: our bytes must read back through protoc's
// text form into the same bytes, and text that protoc encodes must decode to
// the record we expect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kernel/proto/codec.hpp"
#include "kernel/proto/test_protoc.hpp"
#include "kernel/proto/test_hex.hpp"
#include "kernel/proto/test_samples.hpp"
#include "testdata/kinds.pb.hpp"

namespace sorvane::testdata {
namespace {

using proto::Bytes;
using proto::decode;
using proto::encode;
using proto::testing::to_hex;

namespace fs = std::filesystem;

class ProtocDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("protoc_diff_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs protoc --encode or --decode over `input`; nullopt when protoc fails.
  std::optional<Bytes> protoc(const std::string& mode, const std::string& type, const Bytes& input) {
    return proto::testing::run_protoc(dir_, mode, "sorvane.testdata." + type, {SORVANE_PROTO_ROOT, SORVANE_PROTOBUF_INCLUDE},
                               "testdata/kinds.proto", input);
  }

  template <class T>
  void round_trip(const std::string& type, const T& m) {
    Bytes ours = encode(m).value();
    auto text = protoc("--decode", type, ours);
    ASSERT_TRUE(text.has_value());
    std::string shown(text->begin(), text->end());
    auto theirs = protoc("--encode", type, *text);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(to_hex(*theirs), to_hex(ours)) << type << "\n" << shown;
    auto back = decode<T>(*theirs);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, m) << type << "\n" << shown;
  }

  template <class T>
  T from_text(const std::string& type, const std::string& text) {
    auto bytes = protoc("--encode", type, Bytes(text.begin(), text.end()));
    if (!bytes) return T{};
    auto decoded = decode<T>(*bytes);
    EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
    return decoded.value_or(T{});
  }

  fs::path dir_;
};

TEST_F(ProtocDiff, OurBytesSurviveProtocsTextForm) {
  round_trip("Holder", full_holder());
  round_trip("Scalars", extreme_scalars());
  round_trip("Repeated", full_repeated());
  round_trip("Maps", full_maps());
  round_trip("Nothing", Nothing{});
  round_trip("Outer", Outer{.middle = Outer::Middle{.leaf = Outer::Middle::Leaf{.v = -1}}});

  Presence p;
  round_trip("Presence", p);
  p.choice.emplace<Presence::kCText>("");
  round_trip("Presence", p);
  p.choice.emplace<Presence::kCNumber>(0);
  round_trip("Presence", p);
  p.choice.emplace<Presence::kCOtherText>("other");
  round_trip("Presence", p);
  p.choice.emplace<Presence::kCWrapped>(-5);
  round_trip("Presence", p);

  Tree deep{.label = "0"};
  Tree* t = &deep;
  for (int i = 1; i < 40; ++i) {
    t = &t->left.emplace();
    t->label = std::to_string(i);
    t->children.push_back(Tree{.label = "c"});
  }
  round_trip("Tree", deep);
}

TEST_F(ProtocDiff, ProtocsBytesDecodeToTheExpectedRecord) {
  EXPECT_EQ(from_text<Scalars>("Scalars", "f_int32: -1 f_uint32: 4294967295 f_sint64: -3 f_string: \"\\303\\251\" "
                                          "f_enum: COLOR_RED f_far: 2 f_double: 0.5"),
            (Scalars{.f_double = 0.5,
                     .f_int32 = -1,
                     .f_string = "\xC3\xA9",
                     .f_uint32 = 4294967295u,
                     .f_enum = Color::COLOR_RED,
                     .f_sint64 = -3,
                     .f_far = 2}));

  Presence expected{.o_int32 = 0, .w_bool = false, .w_float = 1.5f, .at = proto::Timestamp{3, 0}};
  expected.names = {""};
  expected.choice.emplace<Presence::kCMessage>();
  EXPECT_EQ(from_text<Presence>("Presence",
                                "o_int32: 0 w_bool {} w_float { value: 1.5 } at { seconds: 3 } names {} c_message {}"),
            expected);

  EXPECT_EQ(from_text<Repeated>("Repeated", "r_int32: [1, -2] r_unpacked: 3 r_unpacked: 4 r_string: \"\""),
            (Repeated{.r_int32 = {1, -2}, .r_string = {""}, .r_unpacked = {3, 4}}));

  Tree tree = from_text<Tree>("Tree", "label: \"a\" alt { leaf: 4 } inner { back { label: \"b\" } mode: MODE_B }");
  ASSERT_EQ(tree.extra.index(), Tree::kAlt);
  EXPECT_EQ(std::get<Tree::kLeaf>(std::get<Tree::kAlt>(tree.extra)->extra), 4);
  EXPECT_EQ(tree.inner->back->label, "b");
  EXPECT_EQ(tree.inner->mode, Tree::Inner::Mode::MODE_B);
}

}  // namespace
}  // namespace sorvane::testdata

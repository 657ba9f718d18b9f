// Populated records of the test schema, shared by the codec tests.
#pragma once

#include <cstdint>
#include <limits>

#include "testdata/kinds.pb.hpp"

namespace sorvane::testdata {

inline Holder full_holder() {
  Holder h;
  h.scalars = Scalars{.f_double = -2.5,
                      .f_float = 1.25f,
                      .f_int64 = -7,
                      .f_uint64 = 1ULL << 63,
                      .f_int32 = -100000,
                      .f_fixed64 = 99,
                      .f_fixed32 = 0xFFFFFFFFu,
                      .f_bool = true,
                      .f_string = "héllo",
                      .f_bytes = {0, 0xFF, 0x80},
                      .f_uint32 = 300,
                      .f_enum = Color::COLOR_GREEN,
                      .f_sfixed32 = -3,
                      .f_sfixed64 = -4,
                      .f_sint32 = -5,
                      .f_sint64 = -6,
                      .f_far = 7};
  Tree t;
  t.label = "root";
  t.left.emplace().label = "l";
  t.children.push_back(Tree{.label = "c"});
  t.extra.emplace<Tree::kAlt>().emplace().extra.emplace<Tree::kLeaf>(9);
  t.inner.emplace().back.emplace().label = "back";
  t.inner->mode = Tree::Inner::Mode::MODE_B;
  h.trees = {t, Tree{}};
  h.shared = Shared{.name = "s", .id = 42};
  Presence p{.o_int32 = 0, .o_string = "", .o_bool = false, .o_double = 0.0, .nested = Scalars{}};
  p.w_string = "";
  p.w_int64 = -1;
  p.w_int32 = 0;
  p.w_bool = true;
  p.w_uint32 = 4;
  p.w_uint64 = 0;
  p.w_double = 0.5;
  p.w_float = 0;
  p.w_bytes = proto::Bytes{};
  p.at = proto::Timestamp{1700000000, 999999999};
  p.stamps = {proto::Timestamp{}, proto::Timestamp{-1, 5}};
  p.names = {"", "n"};
  p.choice.emplace<Presence::kCMessage>(Scalars{.f_int32 = 1});
  p.span = wkt::Duration{.seconds = -2, .nanos = -3};
  h.presence = p;
  return h;
}

inline Scalars extreme_scalars() {
  return Scalars{.f_double = std::numeric_limits<double>::denorm_min(),
                 .f_float = -std::numeric_limits<float>::infinity(),
                 .f_int64 = std::numeric_limits<std::int64_t>::min(),
                 .f_uint64 = std::numeric_limits<std::uint64_t>::max(),
                 .f_int32 = std::numeric_limits<std::int32_t>::min(),
                 .f_fixed64 = std::numeric_limits<std::uint64_t>::max(),
                 .f_fixed32 = 1,
                 .f_bool = true,
                 .f_string = "\xF0\x9F\x98\x80 tab\t quote\" nul",
                 .f_bytes = {0, 1, 0x7F, 0x80, 0xFF},
                 .f_uint32 = std::numeric_limits<std::uint32_t>::max(),
                 .f_enum = 77,
                 .f_sfixed32 = std::numeric_limits<std::int32_t>::min(),
                 .f_sfixed64 = std::numeric_limits<std::int64_t>::max(),
                 .f_sint32 = std::numeric_limits<std::int32_t>::min(),
                 .f_sint64 = std::numeric_limits<std::int64_t>::min(),
                 .f_far = -1};
}

inline Repeated full_repeated() {
  return Repeated{.r_double = {0.0, -1.5, 1e300},
                  .r_float = {2.5f, -0.0f},
                  .r_int64 = {-1, 0, 1},
                  .r_uint64 = {~0ULL, 0},
                  .r_int32 = {-1, 5, std::numeric_limits<std::int32_t>::max()},
                  .r_fixed64 = {1, 2},
                  .r_fixed32 = {3},
                  .r_bool = {true, false, true},
                  .r_string = {"a", ""},
                  .r_bytes = {proto::Bytes{}, proto::Bytes{1}},
                  .r_uint32 = {0xFFFFFFFFu},
                  .r_enum = {2, -3},
                  .r_sfixed32 = {-1},
                  .r_sfixed64 = {-2},
                  .r_sint32 = {-3, 3},
                  .r_sint64 = {-4},
                  .r_unpacked = {0, 7, -7},
                  .r_messages = {Scalars{}, Scalars{.f_bool = true}},
                  .r_shared = {Shared{.id = 1}, Shared{.name = "two"}}};
}

inline Maps full_maps() {
  return Maps{.counts = {{"", 0}, {"b", -2}, {"a", 1}},
              .by_id = {{-1, Shared{.name = "x"}}, {0, Shared{}}, {5, Shared{.id = 5}}},
              .flags = {{false, "f"}, {true, ""}},
              .blobs = {{-7, proto::Bytes{9}}, {0, proto::Bytes{}}}};
}

}  // namespace sorvane::testdata

#include "kernel/transport/response_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::transport {
namespace {

// A tiny protobuf writer for hand-made bodies.
struct Body {
  std::vector<std::uint8_t> bytes;

  Body& varint(std::uint64_t v) {
    while (v >= 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Body& key(std::uint64_t field, int wire) { return varint((field << 3) | static_cast<std::uint64_t>(wire)); }
  Body& text(std::uint64_t field, std::string_view s) {
    key(field, 2).varint(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Body& repeat_text(std::uint64_t field, int n) {
    for (int i = 0; i < n; ++i) text(field, "2024-01-01");
    return *this;
  }
  Body& raw(std::initializer_list<std::uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  Body& nested_groups(int depth) {
    for (int i = 0; i < depth; ++i) key(5, 3);
    key(6, 0).varint(1);
    for (int i = 0; i < depth; ++i) key(5, 4);
    return *this;
  }
};

bool passes(const ResponseLimits& limits, const Body& body) { return check_repeated_field_limits(limits, body.bytes); }

TEST(ResponseLimits, CountsGuardedTopLevelFields) {
  constexpr RepeatedFieldLimit kLarge[] = {{1, 1'000'000}};
  const ResponseLimits large{kLarge, 1 << 20};
  Body inner;
  inner.repeat_text(1, 5);
  struct Case {
    const char* what;
    ResponseLimits limits;
    Body body;
    bool ok;
  } cases[] = {
      {"100 days", limits::kListRestorableRecordDays, Body{}.repeat_text(1, 100), true},
      {"101 days", limits::kListRestorableRecordDays, Body{}.repeat_text(1, 101), false},
      {"a field the reply does not define", limits::kExportNotes, Body{}.text(1, "x"), false},
      {"field 2 of ExportNotes", limits::kExportNotes, Body{}.text(2, ""), false},
      {"500 note updates", limits::kExportNotes, Body{}.repeat_text(3, 500).repeat_text(4, 500), true},
      {"501 topic updates", limits::kExportNotes, Body{}.repeat_text(4, 501), false},
      {"guarded field as a varint", large, Body{}.key(1, 0).varint(7), false},
      {"guarded field as fixed32", large, Body{}.key(1, 5).raw({0, 0, 0, 0}), false},
      {"unguarded fields repeat freely", limits::kListRestorableRecordDays,
       Body{}.repeat_text(2, 500).key(3, 0).varint(1), true},
      {"nested occurrences are not counted", limits::kListRestorableRecordDays,
       Body{}.text(1, "d").text(2, std::string(inner.bytes.begin(), inner.bytes.end())), true},
      {"empty body", limits::kExportNotes, Body{}, true},
      {"ends inside a value", limits::kListRestorableRecordDays, Body{}.key(2, 2).varint(5).raw({'a'}), false},
      {"ends inside a key", limits::kListRestorableRecordDays, Body{}.raw({0x80}), false},
      {"field number 0", limits::kListRestorableRecordDays, Body{}.key(0, 0).varint(1), false},
      {"wire type 6", limits::kListRestorableRecordDays, Body{}.key(2, 6), false},
      {"wire type 7", limits::kListRestorableRecordDays, Body{}.key(2, 7), false},
      {"key above 32 bits", limits::kListRestorableRecordDays, Body{}.varint(0x1'0000'0000ULL << 3), false},
      {"eleven-byte varint", limits::kListRestorableRecordDays,
       Body{}.key(2, 0).raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), false},
      {"tenth varint byte above 1", limits::kListRestorableRecordDays,
       Body{}.key(2, 0).raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), false},
      {"end group at the top", limits::kListRestorableRecordDays, Body{}.key(2, 4), false},
      {"group closed by another field", limits::kListRestorableRecordDays, Body{}.key(5, 3).key(7, 4), false},
      {"99 nested groups", limits::kListRestorableRecordDays, Body{}.nested_groups(99), true},
      {"100 nested groups", limits::kListRestorableRecordDays, Body{}.nested_groups(100), false},
  };
  for (const Case& c : cases) EXPECT_EQ(passes(c.limits, c.body), c.ok) << c.what;
}

}  // namespace
}  // namespace sorvane::transport

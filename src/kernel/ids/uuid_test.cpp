#include "kernel/ids/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace sorvane::ids {
namespace {

using namespace std::chrono;

bool is_lower_hyphenated(const std::string& text) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

TEST(Uuid, V7LayoutPutsMillisecondsFirstAndSetsVersionAndVariant) {
  std::array<std::uint8_t, 10> ones;
  ones.fill(0xFF);
  std::array<std::uint8_t, 10> zeros{};
  struct Case {
    std::uint64_t ms;
    const std::array<std::uint8_t, 10>* random;
    const char* text;
  } cases[] = {
      {0x0123456789AB, &zeros, "01234567-89ab-7000-8000-000000000000"},
      {0x0123456789AB, &ones, "01234567-89ab-7fff-bfff-ffffffffffff"},
      // Beyond 48 bits the time saturates instead of wrapping to an early id.
      {std::uint64_t{1} << 50, &zeros, "ffffffff-ffff-7000-8000-000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uuid_text(uuid_v7_from(c.ms, *c.random)), c.text) << c.ms;
  }
}

TEST(Uuid, FreshIdsCarryVersionVariantAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto v4 = new_uuid_v4();
    auto v7 = new_uuid_v7();
    EXPECT_EQ(v4[6] >> 4, 4);
    EXPECT_EQ(v7[6] >> 4, 7);
    EXPECT_EQ(v4[8] & 0xC0, 0x80);
    EXPECT_EQ(v7[8] & 0xC0, 0x80);
    seen.insert(uuid_text(v4));
    seen.insert(uuid_text(v7));
  }
  EXPECT_EQ(seen.size(), 128u);
}

TEST(Uuid, V7SortsByTimeAndClampsTimesBeforeTheEpoch) {
  auto t = system_clock::time_point{} + milliseconds(1'700'000'000'000);
  EXPECT_LT(uuid_text(new_uuid_v7(t)), uuid_text(new_uuid_v7(t + milliseconds(1))));
  auto early = new_uuid_v7(system_clock::time_point{} - hours(1));
  EXPECT_EQ(uuid_text(early).substr(0, 13), "00000000-0000");
}

TEST(Uuid, GeneratorKeepsIdsIncreasingWithinAndAcrossMilliseconds) {
  UuidV7Generator generator;
  std::string last;
  // Many ids in one millisecond, a clock that steps back, then a later time.
  const std::uint64_t times[] = {1000, 1000, 1000, 1000, 999, 1000, 1001, 5000};
  for (std::uint64_t ms : times) {
    for (int i = 0; i < 200; ++i) {
      auto id = generator.next(ms);
      EXPECT_EQ(id[6] >> 4, 7);
      EXPECT_EQ(id[8] & 0xC0, 0x80);
      std::string text = uuid_text(id);
      EXPECT_LT(last, text) << ms;
      last = text;
    }
  }
  // A later millisecond starts again from its own time.
  EXPECT_EQ(last.substr(0, 13), "00000000-1388");
}

TEST(Uuid, ProcessIdsKeepIncreasing) {
  std::string last;
  for (int i = 0; i < 1000; ++i) {
    std::string text = uuid_text(new_uuid_v7());
    EXPECT_LT(last, text);
    last = text;
  }
}

TEST(Uuid, ClientSessionIdIsOneV7TextForTheProcess) {
  const std::string& id = client_session_id();
  EXPECT_TRUE(is_lower_hyphenated(id)) << id;
  EXPECT_EQ(id[14], '7');
  EXPECT_EQ(&client_session_id(), &id);
  EXPECT_EQ(client_session_id(), id);
}

}  // namespace
}  // namespace sorvane::ids

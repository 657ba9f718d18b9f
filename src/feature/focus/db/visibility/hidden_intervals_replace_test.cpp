// What the callers of the hidden-interval mirror rely on when a replace
// cannot be stored, and what counts as a change.

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/focus/db/visibility/hidden_intervals.hpp"

namespace sorvane::focus::db {
namespace {

using testing::FocusDbFixture;

TEST(HiddenIntervalReplace, ABrokenListKeepsTheOldMirrorWholeAndEndsCountAsChanges) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto replace = [&](std::vector<BlacklistInterval> list) {
    return async::run_test(f.runtime(), replace_hidden_intervals(f.pool(), std::move(list)));
  };
  auto rows = [&] {
    return f.all<std::string, std::int64_t, std::optional<std::int64_t>>(
        "SELECT bundle_id, hidden_from_ms, hidden_until_ms FROM app_blacklist_intervals ORDER BY 1, 2");
  };
  ASSERT_EQ(replace({{"a.exe", 1, std::nullopt}}), true);
  const auto before = rows();

  struct Case {
    std::string_view name;
    std::vector<BlacklistInterval> list;
  };
  const Case broken[] = {
      {"same_key_twice", {{"b.exe", 5, 9}, {"b.exe", 5, std::nullopt}}},
      {"end_at_start", {{"b.exe", 5, 5}}},
      {"end_before_start", {{"b.exe", 5, 4}}},
  };
  for (const auto& c : broken) {
    EXPECT_FALSE(replace(c.list)) << c.name;
    EXPECT_EQ(rows(), before) << c.name;
  }
  // An end appearing or going away is a change; the same list is not.
  EXPECT_EQ(replace({{"a.exe", 1, 8}}), true);
  EXPECT_EQ(replace({{"a.exe", 1, 8}}), false);
  EXPECT_EQ(replace({{"a.exe", 1, std::nullopt}}), true);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(f.one<std::string>("SELECT value FROM meta WHERE key = 'app_blacklist_intervals_initialized_v1'"), "1");
}

}  // namespace
}  // namespace sorvane::focus::db

#include "feature/toolbox/sort_key.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace sorvane::toolbox {
namespace {

using Key = std::optional<std::string>;

TEST(SortKey, KnownKeys) {
  struct Case {
    Key lower, upper, want;
  };
  const Case cases[] = {
      {{}, {}, "i"},         {{}, "i", "9"},        {"i", {}, "r"},        {"1", "2", "1i"},
      {{}, "1", "0i"},       {{}, "0i", "09"},      {"z", {}, "zi"},       {"zz", {}, "zzi"},
      {"a", "c", "b"},       {"ab", "ac", "abi"},   {"i", "r", "n"},       {"", "i", "9"},
      {"i", "i", {}},        {"j", "i", {}},        {"a", "a0", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sort_key_between(c.lower, c.upper), c.want)
        << (c.lower ? *c.lower : "-") << " .. " << (c.upper ? *c.upper : "-");
  }
}

TEST(SortKey, MovingToTheTopGrowsOneDigitEverySixMoves) {
  std::vector<std::string> tops{"i"};
  for (int move = 1; move < 144; ++move) tops.push_back(*sort_key_between({}, tops.back()));
  const std::vector<std::string> first(tops.begin(), tops.begin() + 8);
  EXPECT_EQ(first, (std::vector<std::string>{"i", "9", "5", "3", "2", "1", "0i", "09"}));
  EXPECT_EQ(tops[142].size(), 24u);
  EXPECT_EQ(sort_key_between({}, tops[143])->size(), 25u) << "the 144th move outgrows 24 characters";
  for (std::size_t i = 1; i < tops.size(); ++i) EXPECT_LT(tops[i], tops[i - 1]);
}

TEST(SortKey, KeysMadeHereAlwaysFitBetween) {
  // Random insertions into a list that holds only keys made here.
  std::mt19937 rng(7);
  std::vector<std::string> keys{*sort_key_between({}, {})};
  for (int n = 0; n < 2000; ++n) {
    const std::size_t at = rng() % (keys.size() + 1);
    Key lower = at == 0 ? Key{} : Key{keys[at - 1]};
    Key upper = at == keys.size() ? Key{} : Key{keys[at]};
    const Key made = sort_key_between(lower, upper);
    ASSERT_TRUE(made) << n;
    if (lower) ASSERT_LT(*lower, *made);
    if (upper) ASSERT_LT(*made, *upper);
    ASSERT_NE(made->back(), '0');
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), *made);
  }
}

}  // namespace
}  // namespace sorvane::toolbox

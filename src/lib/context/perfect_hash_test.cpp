#include "lib/context/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::context {
namespace {

struct OwnedMap {
  PerfectHashLayout layout;
  std::vector<PerfectHashEntry<int>> entries;
  PerfectHashMap<int> view() const { return {layout.seed, layout.displacements, entries}; }
};

OwnedMap make_map(const std::vector<std::string>& keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  auto layout = build_perfect_hash(views);
  EXPECT_TRUE(layout) << layout.error();
  OwnedMap map{*layout, std::vector<PerfectHashEntry<int>>(keys.size())};
  for (std::size_t i = 0; i < keys.size(); ++i) map.entries[layout->slot_of_key[i]] = {keys[i], static_cast<int>(i)};
  return map;
}

std::vector<std::vector<std::string>> key_sets() {
  std::vector<std::vector<std::string>> sets = {
      {},
      {""},
      {"/index.html"},
      {"a", "b"},
      // Word-sized keys and keys that differ only in their last byte.
      {"12345678", "1234567", "123456789", "1234567812345678", "1234567812345679"},
  };
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("plugin:facility|command_" + std::to_string(i));
  sets.push_back(many);
  return sets;
}

TEST(PerfectHashTest, EveryKeyHasItsOwnSlotAndOthersAreAbsent) {
  for (const auto& keys : key_sets()) {
    OwnedMap map = make_map(keys);
    PerfectHashMap<int> view = map.view();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const int* found = view.find(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(*found, static_cast<int>(i));
      // Near misses: the same length, one byte longer, one byte shorter.
      std::string other = keys[i];
      if (!other.empty()) {
        other.back() ^= 0x20;
        EXPECT_EQ(view.find(other), nullptr) << other;
        EXPECT_EQ(view.find(std::string_view(keys[i]).substr(0, keys[i].size() - 1)) == nullptr,
                  std::ranges::find(keys, keys[i].substr(0, keys[i].size() - 1)) == keys.end());
      }
      EXPECT_EQ(view.find(keys[i] + "/"), nullptr);
    }
  }
  EXPECT_EQ(PerfectHashMap<int>{}.find("/index.html"), nullptr);
}

TEST(PerfectHashTest, SameKeysSameLayout) {
  const auto sets = key_sets();
  std::vector<std::string_view> keys(sets.back().begin(), sets.back().end());
  auto a = build_perfect_hash(keys);
  auto b = build_perfect_hash(keys);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->seed, b->seed);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->slot_of_key, b->slot_of_key);
}

TEST(PerfectHashTest, RepeatedKeyFails) {
  const std::string_view keys[] = {"/a.js", "/b.js", "/a.js"};
  auto layout = build_perfect_hash(keys);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), "repeated key \"/a.js\"");
}

}  // namespace
}  // namespace sorvane::context

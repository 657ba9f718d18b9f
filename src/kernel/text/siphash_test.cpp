// Pinned by answers from another implementation: siphash_vectors.py asks
// CPython's own SipHash-1-3 (zero key under PYTHONHASHSEED=0).

#include "kernel/text/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace sorvane::text {
namespace {

TEST(SipHash13, MatchesTheIndependentAnswersAroundTheBlockBoundary) {
  const std::pair<std::size_t, std::uint64_t> answers[] = {
      {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},  {3, 0x4d4c9a4a8ef6e0adULL},
      {4, 0x7cc43f98813e4dbdULL},  {5, 0x5abe2169dff36275ULL},  {6, 0xe3c25f87624f1cdbULL},
      {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},
      {10, 0xaf9f77a65ab51a1dULL}, {11, 0xfe64ce8b6617fcffULL}, {12, 0xa6baf4fb0f9fe1c2ULL},
      {13, 0xa0cf3211850f8e0dULL}, {14, 0x7f86049379fbfe67ULL}, {15, 0xf30eb725bb91c9eaULL},
      {16, 0x8972188433a5c5b7ULL}, {17, 0x4883c49a2c009c1dULL},
  };
  for (const auto& [n, expected] : answers) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(siphash13(bytes), expected) << n << " bytes";
  }
}

TEST(SipHash13, TopicKeysHashTheTextAndAClosingByte) {
  EXPECT_EQ(hashed_topic_key("reminder", ""), "reminder-30406ea523c53def");
  EXPECT_EQ(hashed_topic_key("reminder", "a"), "reminder-719b50b9a4f0e9f3");
  EXPECT_EQ(hashed_topic_key("reminder", "定时提醒\n该喝水啦，保持水分充足"), "reminder-1c1a8bbe5e73e3ae");
  EXPECT_EQ(hashed_topic_key("reminder", "Reminder\nIt’s time for “Stretch”!"), "reminder-89d11abee51d8fb6");
  EXPECT_EQ(hashed_topic_key("x", "a"), "x-719b50b9a4f0e9f3");
}

}  // namespace
}  // namespace sorvane::text

#include "kernel/text/multi_pattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace sorvane::text {
namespace {

std::vector<PatternMatch> naive(const std::vector<std::string>& patterns, std::string_view text) {
  std::vector<PatternMatch> out;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    for (std::size_t at = 0; at + patterns[p].size() <= text.size(); ++at) {
      if (text.substr(at, patterns[p].size()) == patterns[p]) out.push_back({p, at, at + patterns[p].size()});
    }
  }
  return out;
}

std::vector<PatternMatch> sorted(std::vector<PatternMatch> v) {
  std::sort(v.begin(), v.end(), [](const PatternMatch& a, const PatternMatch& b) {
    return std::tie(a.end, a.pattern, a.start) < std::tie(b.end, b.pattern, b.start);
  });
  return v;
}

TEST(MultiPatternSearch, ReportsOverlappingAndNestedOccurrences) {
  MultiPatternSearch s({"report", "report.docx", "port", "or"});
  const auto found = s.find_all("editor - report.docx");
  EXPECT_EQ(found, (std::vector<PatternMatch>{
                       {3, 4, 6}, {3, 12, 14}, {0, 9, 15}, {2, 11, 15}, {1, 9, 20}}));
  // By end; at one end the longer first.
  MultiPatternSearch nested({"a", "aa", "aaa"});
  EXPECT_EQ(nested.find_all("aaa"), (std::vector<PatternMatch>{
                                        {0, 0, 1}, {1, 0, 2}, {0, 1, 2}, {2, 0, 3}, {1, 1, 3}, {0, 2, 3}}));
  EXPECT_TRUE(MultiPatternSearch({}).find_all("anything").empty());
  EXPECT_EQ(MultiPatternSearch({""}).find_all("ab").size(), 3u);
}

TEST(MultiPatternSearch, AgreesWithANaiveSearchOnRandomInput) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    const std::string alphabet = round % 2 ? "ab" : "abc\xc3\xa9";
    auto random_text = [&](std::size_t max) {
      std::string s(std::uniform_int_distribution<std::size_t>(0, max)(rng), 'a');
      for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
      return s;
    };
    std::vector<std::string> patterns(std::uniform_int_distribution<std::size_t>(1, 8)(rng));
    for (std::string& p : patterns) p = random_text(5);
    const std::string text = random_text(60);
    MultiPatternSearch s(patterns);
    ASSERT_EQ(sorted(s.find_all(text)), sorted(naive(patterns, text))) << text;
  }
}

}  // namespace
}  // namespace sorvane::text

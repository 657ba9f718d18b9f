#pragma once
// Many byte patterns searched in one pass over a text, every occurrence
// reported, overlapping ones included: a keyword automaton with failure
// links.
//
//   text::MultiPatternSearch search({"report", "report.docx"});
//   search.for_each_match(title, [&](const text::PatternMatch& m) { ... });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::text {

struct PatternMatch {
  std::size_t pattern = 0;  // index in the list given at construction
  std::size_t start = 0;    // byte offsets in the text, end exclusive
  std::size_t end = 0;
  bool operator==(const PatternMatch&) const = default;
};

class MultiPatternSearch {
 public:
  explicit MultiPatternSearch(const std::vector<std::string>& patterns);

  std::size_t pattern_count() const { return lengths_.size(); }

  // Every occurrence of every pattern, by end offset; at one end the longer
  // pattern first. An empty pattern occurs at every offset.
  void for_each_match(std::string_view text, const std::function<void(const PatternMatch&)>& visit) const;
  std::vector<PatternMatch> find_all(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<std::uint8_t, std::int32_t>> next;  // sorted by byte
    std::int32_t fail = 0;
    std::int32_t output = -1;  // the nearest node on the failure chain that ends a pattern
    std::vector<std::size_t> patterns;  // the patterns that end here
  };

  std::int32_t child(std::int32_t node, std::uint8_t byte) const;
  std::int32_t step(std::int32_t node, std::uint8_t byte) const;

  std::vector<Node> nodes_;
  std::vector<std::size_t> lengths_;
  std::vector<std::size_t> empty_patterns_;
};

}  // namespace sorvane::text

#include "kernel/text/multi_pattern.hpp"

#include <algorithm>
#include <deque>

namespace sorvane::text {

MultiPatternSearch::MultiPatternSearch(const std::vector<std::string>& patterns) : nodes_(1) {
  lengths_.reserve(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string& p = patterns[i];
    lengths_.push_back(p.size());
    if (p.empty()) {
      empty_patterns_.push_back(i);
      continue;
    }
    std::int32_t node = 0;
    for (char c : p) {
      const auto byte = static_cast<std::uint8_t>(c);
      std::int32_t found = child(node, byte);
      if (found < 0) {
        found = static_cast<std::int32_t>(nodes_.size());
        nodes_.emplace_back();
        auto& next = nodes_[static_cast<std::size_t>(node)].next;
        next.insert(std::lower_bound(next.begin(), next.end(), std::pair<std::uint8_t, std::int32_t>(byte, -1)),
                    {byte, found});
      }
      node = found;
    }
    nodes_[static_cast<std::size_t>(node)].patterns.push_back(i);
  }
  // Failure and output links, breadth first so that every shorter suffix is
  // linked before it is needed.
  std::deque<std::int32_t> queue;
  for (const auto& [byte, next] : nodes_[0].next) {
    nodes_[static_cast<std::size_t>(next)].fail = 0;
    queue.push_back(next);
  }
  while (!queue.empty()) {
    const std::int32_t node = queue.front();
    queue.pop_front();
    for (const auto& [byte, next] : nodes_[static_cast<std::size_t>(node)].next) {
      const std::int32_t fail = step(nodes_[static_cast<std::size_t>(node)].fail, byte);
      Node& n = nodes_[static_cast<std::size_t>(next)];
      n.fail = fail;
      const Node& f = nodes_[static_cast<std::size_t>(fail)];
      n.output = f.patterns.empty() ? f.output : fail;
      queue.push_back(next);
    }
  }
}

std::int32_t MultiPatternSearch::child(std::int32_t node, std::uint8_t byte) const {
  const auto& next = nodes_[static_cast<std::size_t>(node)].next;
  auto it = std::lower_bound(next.begin(), next.end(), std::pair<std::uint8_t, std::int32_t>(byte, -1));
  return it != next.end() && it->first == byte ? it->second : -1;
}

std::int32_t MultiPatternSearch::step(std::int32_t node, std::uint8_t byte) const {
  while (true) {
    const std::int32_t next = child(node, byte);
    if (next >= 0) return next;
    if (node == 0) return 0;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

void MultiPatternSearch::for_each_match(std::string_view text,
                                        const std::function<void(const PatternMatch&)>& visit) const {
  auto visit_empty = [&](std::size_t at) {
    for (std::size_t p : empty_patterns_) visit({p, at, at});
  };
  visit_empty(0);
  std::int32_t node = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    node = step(node, static_cast<std::uint8_t>(text[i]));
    const std::size_t end = i + 1;
    for (std::int32_t at = nodes_[static_cast<std::size_t>(node)].patterns.empty()
                               ? nodes_[static_cast<std::size_t>(node)].output
                               : node;
         at >= 0; at = nodes_[static_cast<std::size_t>(at)].output) {
      for (std::size_t p : nodes_[static_cast<std::size_t>(at)].patterns) visit({p, end - lengths_[p], end});
    }
    visit_empty(end);
  }
}

std::vector<PatternMatch> MultiPatternSearch::find_all(std::string_view text) const {
  std::vector<PatternMatch> out;
  for_each_match(text, [&](const PatternMatch& m) { out.push_back(m); });
  return out;
}

}  // namespace sorvane::text

#include "lib/router/command_table.hpp"

#include <algorithm>
#include <utility>

namespace sorvane::router {
namespace {

// Rows ordered by (length, name), and where each length starts in that
// order, so that a lookup compares only names of the invoked length.
struct LengthIndex {
  std::array<std::uint16_t, kCommandCount> rows{};
  std::array<std::uint16_t, kMaxNameBytes + 2> start{};
};

constexpr LengthIndex make_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < kCommandCount; ++i) index.rows[i] = static_cast<std::uint16_t>(i);
  std::sort(index.rows.begin(), index.rows.end(), [](std::uint16_t a, std::uint16_t b) {
    const std::string_view x = kCommands[a].name;
    const std::string_view y = kCommands[b].name;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::size_t at = 0;
  for (std::size_t len = 0; len < index.start.size(); ++len) {
    while (at < kCommandCount && kCommands[index.rows[at]].name.size() < len) ++at;
    index.start[len] = static_cast<std::uint16_t>(at);
  }
  return index;
}

constexpr LengthIndex kIndex = make_index();

static_assert(kCommands[kIndex.rows.front()].name.size() == kMinNameBytes);
static_assert(kCommands[kIndex.rows.back()].name.size() == kMaxNameBytes);

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes) return std::nullopt;
  const auto* first = kIndex.rows.begin() + kIndex.start[name.size()];
  const auto* last = kIndex.rows.begin() + kIndex.start[name.size() + 1];
  const auto* it = std::lower_bound(first, last, name,
                                    [](std::uint16_t row, std::string_view key) { return kCommands[row].name < key; });
  if (it == last || kCommands[*it].name != name) return std::nullopt;
  return *it;
}

}  // namespace sorvane::router

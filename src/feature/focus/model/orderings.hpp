#pragma once
// The fixed orders of focus results. Texts compare by their UTF-8 bytes, an
// absent text before every present one; every order but the last is stable.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus {

// A: the integer descending, then the text ascending.
void order_by_value_desc(std::vector<std::pair<std::string, std::int64_t>>& items);

// C: the integer descending, then the tag id ascending, no tag first.
void order_by_value_desc(std::vector<std::pair<std::optional<std::string>, std::int64_t>>& items);

// B: a configured tag with the store's order key.
struct OrderedTag {
  ConfiguredTag tag;
  std::int64_t order_key = 0;
};
// By order key, then id; the written objects carry no order key.
std::vector<ConfiguredTag> configured_tags_in_order(std::vector<OrderedTag> tags);

// E: the current device first, then by "last_seen_at" descending (devices
// without it after those with it), then by device id.
void order_record_devices(std::vector<RecordDevice>& devices);

// F: by name ascending, equal names in their order.
template <class T, class Name>
void order_by_name(std::vector<T>& items, Name name_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return name_of(a) < name_of(b); });
}

// G: byte ranges by start, then end.
void order_positions(std::vector<std::pair<std::size_t, std::size_t>>& positions);

}  // namespace sorvane::focus

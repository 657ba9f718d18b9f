#include "feature/focus/model/orderings.hpp"

namespace sorvane::focus {

void order_by_value_desc(std::vector<std::pair<std::string, std::int64_t>>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

void order_by_value_desc(std::vector<std::pair<std::optional<std::string>, std::int64_t>>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;  // nullopt first
  });
}

std::vector<ConfiguredTag> configured_tags_in_order(std::vector<OrderedTag> tags) {
  std::stable_sort(tags.begin(), tags.end(), [](const OrderedTag& a, const OrderedTag& b) {
    if (a.order_key != b.order_key) return a.order_key < b.order_key;
    return a.tag.id < b.tag.id;
  });
  std::vector<ConfiguredTag> out;
  out.reserve(tags.size());
  for (OrderedTag& t : tags) out.push_back(std::move(t.tag));
  return out;
}

void order_record_devices(std::vector<RecordDevice>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const RecordDevice& a, const RecordDevice& b) {
    if (a.is_current != b.is_current) return a.is_current;
    if (a.last_seen_at != b.last_seen_at) {
      if (!a.last_seen_at) return false;
      if (!b.last_seen_at) return true;
      return *a.last_seen_at > *b.last_seen_at;
    }
    return a.device_id < b.device_id;
  });
}

void order_positions(std::vector<std::pair<std::size_t, std::size_t>>& positions) {
  std::sort(positions.begin(), positions.end());
}

}  // namespace sorvane::focus

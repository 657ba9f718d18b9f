#include "feature/user/pinned_rooms/rooms.hpp"

#include <algorithm>

#include "kernel/ids/uuid.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::user {

std::vector<std::string> sanitize_pinned_room_ids(std::vector<std::string> ids) {
  std::vector<std::string> out;
  for (const std::string& text : ids) {
    if (out.size() == kMaxPinnedRooms) break;
    auto id = ids::Uuid::parse(text::trim_unicode(text));
    if (!id) continue;
    std::string canonical = id->to_string();
    if (std::find(out.begin(), out.end(), canonical) != out.end()) continue;
    out.push_back(std::move(canonical));
  }
  return out;
}

std::string room_ids_to_json(const std::vector<std::string>& ids) { return json::encode(ids); }

std::expected<std::vector<std::string>, json::Error> read_room_ids_json(std::string_view text) {
  return json::decode<std::vector<std::string>>(text);
}

}  // namespace sorvane::user

#pragma once
// The pinned rooms: at most 20 distinct room ids in canonical UUID form, in
// the user's order, and their JSON text.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json/error.hpp"

namespace sorvane::user {

inline constexpr std::size_t kMaxPinnedRooms = 20;

// Each text trimmed and read as a UUID in any standard form; what is no
// UUID, or repeats one, is dropped; the first 20 kept.
std::vector<std::string> sanitize_pinned_room_ids(std::vector<std::string> ids);

// Compact JSON array of strings.
std::string room_ids_to_json(const std::vector<std::string>& ids);
// A JSON array of strings; no rule applied.
std::expected<std::vector<std::string>, json::Error> read_room_ids_json(std::string_view text);

}  // namespace sorvane::user

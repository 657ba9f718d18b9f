#pragma once
// The pinned rooms' singleton row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/user/local_store/rows.hpp"

namespace sorvane::user::rows {

struct LocalPinnedRooms {
  std::vector<std::string> room_ids;  // as stored
  bool local_dirty = false;
  std::int64_t revision = 0;
};

// None without a row; a text that is no JSON array of texts fails with
// "corrupt local pinned rooms: " and the reader's message.
db::Result<std::optional<LocalPinnedRooms>> load_local_pinned_rooms(db::Connection& c);
// The row's text, flag and revision, the text unread.
db::Result<std::optional<JsonRow>> load_pinned_rooms_row(db::Connection& c);
// A local save: dirty, revision raised.
db::Result<std::int64_t> save_local_pinned_rooms(db::Connection& c, const std::vector<std::string>& room_ids);
// The service's list, only into a clean (or missing) row.
db::Result<std::int64_t> store_server_pinned_rooms(db::Connection& c, const std::vector<std::string>& room_ids);
// After a push: clean, only while the row is still at `revision`.
db::Result<std::int64_t> mark_pinned_rooms_pushed(db::Connection& c, const std::vector<std::string>& room_ids,
                                                  std::int64_t revision);

}  // namespace sorvane::user::rows

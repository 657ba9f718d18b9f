#include "feature/user/pinned_rooms/storage.hpp"

#include "feature/user/local_store/db.hpp"
#include "feature/user/pinned_rooms/rooms.hpp"

namespace sorvane::user::rows {

namespace {

constexpr std::string_view kSelect = "SELECT room_ids_json, local_dirty, revision FROM local_pinned_rooms WHERE singleton=1";
constexpr std::string_view kSaveLocal =
    "INSERT INTO local_pinned_rooms (singleton,room_ids_json,local_dirty,revision) VALUES(1,?1,1,1) "
    "ON CONFLICT(singleton) DO UPDATE SET room_ids_json=?1,local_dirty=1,revision=revision+1";
constexpr std::string_view kStoreServer =
    "INSERT INTO local_pinned_rooms (singleton,room_ids_json,local_dirty,revision) VALUES(1,?1,0,1) "
    "ON CONFLICT(singleton) DO UPDATE SET room_ids_json=?1,revision=revision+1 WHERE local_dirty=0";
constexpr std::string_view kPushed =
    "UPDATE local_pinned_rooms SET room_ids_json=?1,local_dirty=0 WHERE singleton=1 AND revision=?2";

}  // namespace

db::Result<std::optional<JsonRow>> load_pinned_rooms_row(db::Connection& c) { return load_json_row(c, kSelect); }

db::Result<std::optional<LocalPinnedRooms>> load_local_pinned_rooms(db::Connection& c) {
  auto row = SORVANE_TRY(load_pinned_rooms_row(c));
  if (!row) return std::nullopt;
  auto ids = read_room_ids_json(row->text);
  if (!ids) return std::unexpected(invalid_data_error("corrupt local pinned rooms: " + ids.error().text()));
  return LocalPinnedRooms{std::move(*ids), row->local_dirty, row->revision};
}

db::Result<std::int64_t> save_local_pinned_rooms(db::Connection& c, const std::vector<std::string>& room_ids) {
  return c.exec(kSaveLocal, room_ids_to_json(room_ids));
}

db::Result<std::int64_t> store_server_pinned_rooms(db::Connection& c, const std::vector<std::string>& room_ids) {
  return c.exec(kStoreServer, room_ids_to_json(room_ids));
}

db::Result<std::int64_t> mark_pinned_rooms_pushed(db::Connection& c, const std::vector<std::string>& room_ids,
                                                  std::int64_t revision) {
  return c.exec(kPushed, room_ids_to_json(room_ids), revision);
}

}  // namespace sorvane::user::rows

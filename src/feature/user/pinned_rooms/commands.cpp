#include "feature/user/commands/commands.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/pinned_rooms/rooms.hpp"
#include "feature/user/pinned_rooms/storage.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::user {

Awaitable<std::expected<std::vector<std::string>, CmdError>> user_pinned_rooms_get(
    std::shared_ptr<UserContextSlot> slot) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  const db::Pool pool = SORVANE_CO_TRY(session_database(*ctx));
  auto row = co_await on_db(pool, [](db::Connection& c) { return rows::load_local_pinned_rooms(c); });
  if (!row) co_return std::unexpected(cmd_error_db(row.error()));
  co_return *row ? std::move((*row)->room_ids) : std::vector<std::string>{};
}

Awaitable<std::expected<std::vector<std::string>, CmdError>> user_pinned_rooms_set(
    std::shared_ptr<UserContextSlot> slot, std::vector<std::string> room_ids) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  const db::Pool pool = SORVANE_CO_TRY(session_database(*ctx));
  std::vector<std::string> clean = sanitize_pinned_room_ids(std::move(room_ids));
  auto saved = co_await on_db(pool, [&clean](db::Connection& c) { return rows::save_local_pinned_rooms(c, clean); });
  if (!saved) co_return std::unexpected(cmd_error_db(saved.error()));
  co_return clean;
}

}  // namespace sorvane::user

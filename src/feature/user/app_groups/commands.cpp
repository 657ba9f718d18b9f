#include "feature/user/app_groups/storage.hpp"
#include "feature/user/commands/commands.hpp"
#include "feature/user/local_store/db.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::user {

Awaitable<std::expected<AppIdentityGroups, CmdError>> user_app_groups_get(std::shared_ptr<UserContextSlot> slot) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  const db::Pool pool = SORVANE_CO_TRY(session_database(*ctx));
  auto groups = co_await on_db(pool, [](db::Connection& c) { return rows::load_local_app_groups(c); });
  if (!groups) co_return std::unexpected(cmd_error_db(groups.error()));
  co_return std::move(*groups);
}

Awaitable<std::expected<AppIdentityGroups, CmdError>> user_app_groups_set(std::shared_ptr<UserContextSlot> slot,
                                                                          AppIdentityGroups groups) {
  auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));
  const db::Pool pool = SORVANE_CO_TRY(session_database(*ctx));
  auto stored = co_await on_db(pool, [list = std::move(groups)](db::Connection& c) mutable {
    return rows::save_local_app_groups(c, std::move(list));
  });
  if (!stored) co_return std::unexpected(cmd_error_db(stored.error()));
  if (!ctx->gate.run_if_current([&] { ctx->cache->cache_app_groups(*stored); })) {
    co_return std::unexpected(user_cmd_error_not_ready());
  }
  co_return std::move(*stored);
}

}  // namespace sorvane::user

#include "feature/focus/commands/display_names.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

awaitable<std::expected<std::map<std::string, std::string>, CommandError>> load_app_display_names(
    const sdb::Pool& pool) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(cmd_error_focus_db(FocusDbError(std::move(conn.error()))));
  auto rows = co_await conn->run([](sdb::Connection& c) {
    return c.query_all<std::string, std::string>(
        "SELECT b.bundle_id AS bundle_id, COALESCE(p.display_name, m.display_name, b.bundle_id) AS display_name FROM "
        "(SELECT bundle_id FROM app_meta UNION SELECT bundle_id FROM app_local_profile) b LEFT JOIN app_meta m ON "
        "m.bundle_id = b.bundle_id LEFT JOIN app_local_profile p ON p.bundle_id = b.bundle_id");
  });
  if (!rows) co_return std::unexpected(cmd_error_focus_db(FocusDbError(std::move(rows.error()))));
  std::map<std::string, std::string> names;
  for (auto& [bundle, name] : *rows) names.emplace(std::move(bundle), std::move(name));
  co_return names;
}

}  // namespace sorvane::focus::commands

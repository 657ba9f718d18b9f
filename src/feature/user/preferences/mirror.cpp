#include "feature/user/preferences/mirror.hpp"

#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/rows.hpp"
#include "kernel/db/transaction.hpp"

namespace sorvane::user {

namespace rows {

namespace {
constexpr std::string_view kMarker = "SELECT 1 FROM meta WHERE key = 'app_blacklist_intervals_initialized_v1'";
constexpr std::string_view kRows =
    "SELECT bundle_id, hidden_from_ms, hidden_until_ms FROM app_blacklist_intervals ORDER BY bundle_id, hidden_from_ms";
}  // namespace

db::Result<std::optional<std::vector<BlacklistInterval>>> load_hidden_interval_mirror(db::Connection& c) {
  if (!SORVANE_TRY(c.query_one<std::int64_t>(kMarker))) return std::nullopt;
  auto stored = SORVANE_TRY((c.query_all<std::string, std::int64_t, std::optional<std::int64_t>>(kRows)));
  std::vector<BlacklistInterval> out;
  out.reserve(stored.size());
  for (auto& [bundle, from, until] : stored) out.push_back({std::move(bundle), from, until});
  return out;
}

db::Result<bool> replace_hidden_intervals(db::Connection& c, std::vector<BlacklistInterval> intervals) {
  sort_hidden_intervals(intervals);
  if (auto current = SORVANE_TRY(load_hidden_interval_mirror(c)); current && *current == intervals) return false;
  return db::in_transaction(c, db::TxMode::immediate, [&](db::Connection& tx) -> db::Result<bool> {
    SORVANE_TRY(tx.exec("DELETE FROM app_blacklist_intervals"));
    for (const BlacklistInterval& i : intervals) {
      SORVANE_TRY(tx.exec("INSERT INTO app_blacklist_intervals (bundle_id, hidden_from_ms, hidden_until_ms) VALUES (?1, ?2, ?3)",
                          i.bundle_id, i.hidden_from_ms, i.hidden_until_ms));
    }
    SORVANE_TRY(tx.exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('app_blacklist_intervals_initialized_v1', '1')"));
    return true;
  });
}

db::Result<void> ensure_hidden_interval_mirror_tables(db::Connection& c) {
  SORVANE_TRY(c.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  SORVANE_TRY(c.exec(
      "CREATE TABLE IF NOT EXISTS app_blacklist_intervals (bundle_id TEXT NOT NULL, hidden_from_ms INTEGER NOT NULL, "
      "hidden_until_ms INTEGER, PRIMARY KEY (bundle_id, hidden_from_ms), "
      "CHECK (hidden_until_ms IS NULL OR hidden_until_ms > hidden_from_ms))"));
  return {};
}

}  // namespace rows

namespace {

class SqlMirror final : public HiddenIntervalMirror {
 public:
  boost::asio::awaitable<db::Result<std::optional<std::vector<BlacklistInterval>>>> load(const db::Pool& pool) override {
    co_return co_await on_db(pool, [](db::Connection& c) { return rows::load_hidden_interval_mirror(c); });
  }
  boost::asio::awaitable<std::expected<bool, FocusDbError>> replace(const db::Pool& pool,
                                                                    std::vector<BlacklistInterval> intervals) override {
    auto done = co_await on_db(pool, [list = std::move(intervals)](db::Connection& c) mutable {
      return rows::replace_hidden_intervals(c, std::move(list));
    });
    if (!done) co_return std::unexpected(FocusDbError{"focus db: " + db_error_text(done.error())});
    co_return *done;
  }
};

}  // namespace

std::shared_ptr<HiddenIntervalMirror> sql_hidden_interval_mirror() { return std::make_shared<SqlMirror>(); }

}  // namespace sorvane::user

#include "feature/user/preferences/mirror.hpp"

#include "feature/focus/db/visibility/hidden_intervals.hpp"
#include "feature/user/local_store/db.hpp"

namespace sorvane::user {

namespace {

class SqlMirror final : public HiddenIntervalMirror {
 public:
  boost::asio::awaitable<db::Result<std::optional<std::vector<BlacklistInterval>>>> load(const db::Pool& pool) override {
    co_return co_await focus::db::load_hidden_interval_mirror(pool);
  }
  boost::asio::awaitable<std::expected<bool, FocusDbError>> replace(const db::Pool& pool,
                                                                    std::vector<BlacklistInterval> intervals) override {
    auto done = co_await focus::db::replace_hidden_intervals(pool, std::move(intervals));
    if (!done) co_return std::unexpected(FocusDbError{"focus db: " + db_error_text(done.error())});
    co_return *done;
  }
};

}  // namespace

std::shared_ptr<HiddenIntervalMirror> sql_hidden_interval_mirror() { return std::make_shared<SqlMirror>(); }

}  // namespace sorvane::user

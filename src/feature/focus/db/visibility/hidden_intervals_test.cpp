#include "feature/focus/db/visibility/hidden_intervals.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "feature/focus/db/local_db.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"

namespace sorvane::focus::db {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = async::run_test(rt_, [&]() -> awaitable<std::optional<sorvane::db::Pool>> {
      auto opened = co_await open_local_db(dir_ / "data.db", LocalDbEnv{rt_.blocking(), clock_, {}});
      if (!opened) co_return std::nullopt;
      co_return std::move(*opened);
    });
    ASSERT_TRUE(pool);
    pool_.emplace(std::move(*pool));
  }
  void TearDown() override {
    async::run_test(rt_, [&]() -> awaitable<void> { (void)co_await pool_->close(1000ms); });
  }

  void exec(std::string sql) {
    async::run_test(rt_, [&]() -> awaitable<void> {
      auto done = co_await pool_->write([&](sorvane::db::Connection& c) { return c.execute(sql); });
      EXPECT_TRUE(done);
    });
  }
  // The rows in table order with the key's value.
  Rows stored() {
    return async::run_test(rt_, [&]() -> awaitable<Rows> {
      auto rows = co_await pool_->run([](sorvane::db::Connection& c) {
        return c.query_all<std::string>(
            "SELECT bundle_id || '/' || hidden_from_ms || '/' || coalesce(hidden_until_ms, '-') FROM "
            "app_blacklist_intervals UNION ALL SELECT 'key=' || value FROM meta WHERE key = "
            "'app_blacklist_intervals_initialized_v1' ORDER BY 1");
      });
      co_return *rows;
    });
  }
  std::optional<std::vector<BlacklistInterval>> mirror() {
    return async::run_test(rt_, [&]() -> awaitable<std::optional<std::vector<BlacklistInterval>>> {
      auto m = co_await load_hidden_interval_mirror(*pool_);
      EXPECT_TRUE(m);
      co_return *m;
    });
  }
  bool replace(std::vector<BlacklistInterval> list) {
    return async::run_test(rt_, [&]() -> awaitable<bool> {
      auto written = co_await replace_hidden_intervals(*pool_, list);
      EXPECT_TRUE(written);
      co_return written.value_or(false);
    });
  }

  async::Runtime rt_{{.workers = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  fs::testing::TempDir dir_;
  std::optional<sorvane::db::Pool> pool_;
};

TEST_F(MirrorTest, RowsWithoutTheKeyAreNoMirror) {
  exec("INSERT INTO app_blacklist_intervals VALUES ('a.exe', 1, NULL)");
  EXPECT_EQ(mirror(), std::nullopt);
  exec("INSERT INTO meta VALUES ('app_blacklist_intervals_initialized_v1', '1')");
  EXPECT_EQ(mirror(), (std::vector<BlacklistInterval>{{"a.exe", 1, std::nullopt}}));
}

TEST_F(MirrorTest, AnEmptyListStillCreatesTheMirrorAndAnEqualListWritesNothing) {
  EXPECT_TRUE(replace({}));
  EXPECT_EQ(stored(), Rows{"key=1"});
  EXPECT_EQ(mirror(), std::vector<BlacklistInterval>{});

  // Given out of order: stored and compared sorted by bundle id, then start.
  EXPECT_TRUE(replace({{"b.exe", 5, 9}, {"B.exe", 7, std::nullopt}, {"b.exe", 2, std::nullopt}}));
  EXPECT_EQ(stored(), (Rows{"B.exe/7/-", "b.exe/2/-", "b.exe/5/9", "key=1"}));
  exec("UPDATE meta SET value = 'seen' WHERE key = 'app_blacklist_intervals_initialized_v1'");
  EXPECT_FALSE(replace({{"b.exe", 2, std::nullopt}, {"B.exe", 7, std::nullopt}, {"b.exe", 5, 9}}));
  EXPECT_EQ(stored().back(), "key=seen");
  EXPECT_TRUE(replace({{"b.exe", 2, 3}}));
  EXPECT_EQ(stored(), (Rows{"b.exe/2/3", "key=1"}));
}

}  // namespace
}  // namespace sorvane::focus::db

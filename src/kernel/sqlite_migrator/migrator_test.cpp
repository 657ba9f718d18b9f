#include "kernel/sqlite_migrator/migrator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/test_util.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::migrator {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Outcome = std::expected<void, MigrationError>;
using LedgerRow = std::tuple<std::string, std::int64_t, std::string, std::string>;

// Wall time that moves one millisecond on every reading, so each ledger
// stamp shows which reading it came from.
class TickingClock final : public async::Clock {
 public:
  Instant now() const override { return Instant{}; }
  WallTime wall_now() const override { return start + std::chrono::milliseconds(ticks_++); }
  awaitable<void> sleep_until(Instant) override { co_return; }

  static constexpr WallTime start = WallTime{} + 1'700'000'000'000ms;  // 2023-11-14T22:13:20.000Z

 private:
  mutable std::atomic<int> ticks_{0};
};

constexpr std::string_view kFocusV1 =
    "-- the first schema, from before the ledger\n"
    "CREATE TABLE IF NOT EXISTS app_usages (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  started_at TEXT NOT NULL\n"
    ");\n"
    "create index if not exists idx_app_usages_started on app_usages (started_at);\n";
constexpr std::string_view kFocusV2 = "CREATE TABLE IF NOT EXISTS history_restore_jobs (id TEXT PRIMARY KEY);";
constexpr std::string_view kFocusV7 = "CREATE TABLE IF NOT EXISTS focus_pending_intervals (id TEXT PRIMARY KEY);\r\n";
constexpr std::string_view kFocusV11 = "CREATE TABLE room_focus_evidence (id TEXT PRIMARY KEY);";
constexpr std::string_view kFocusV12 = "ALTER TABLE app_usages ADD COLUMN duration_ms INTEGER;\n";
// Two statements on one line, a last statement without ";" and a trailing
// comment-only statement.
constexpr std::string_view kFocusV16 =
    "CREATE TABLE marks (n INTEGER);\n"
    "INSERT INTO marks VALUES (1); INSERT INTO marks VALUES (2);\n"
    "INSERT INTO marks VALUES (3)\n"
    "-- nothing after this\n";

constexpr MigrationCatalogEntry kFocus[] = {
    {.name = "V1__focus_local_schema", .sql = kFocusV1, .version = 1, .pre_ledger = true},
    {.name = "V2__history_restore_jobs", .sql = kFocusV2, .version = 2, .pre_ledger = true},
    {.name = "V7__focus_pending_intervals", .sql = kFocusV7, .version = 7, .pre_ledger = true},
    {.name = "V11__room_focus_evidence", .sql = kFocusV11, .version = 11},
    {.name = "V12__focus_usage_duration_ms", .sql = kFocusV12, .version = 12},
    {.name = "V16__marks", .sql = kFocusV16, .version = 16},
};

class MigratorTest : public ::testing::Test {
 protected:
  Outcome run(std::string scope, std::span<const MigrationCatalogEntry> catalog, const db::Pool* on = nullptr) {
    const db::Pool& target = on ? *on : pool_;
    return async::run_test(rt_, [&]() -> awaitable<Outcome> {
      co_return co_await run_migrations(target, scope, catalog, clock_);
    });
  }

  // A separate connection for looking at the file and arranging it.
  db::Connection& inspect() {
    if (!inspector_) {
      auto conn = db::Connection::open({.path = file_});
      if (!conn) throw std::runtime_error(conn.error().to_string());
      inspector_ = std::move(*conn);
    }
    return *inspector_;
  }
  void exec(const std::string& sql) {
    auto done = inspect().run_blocking([&](db::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << done.error().to_string();
  }
  template <class... Ts>
  std::vector<db::RowOf<Ts...>> query(const std::string& sql) {
    auto rows = inspect().run_blocking([&](db::Connection& c) { return c.query_all<Ts...>(sql); });
    if (!rows) throw std::runtime_error(rows.error().to_string());
    return *rows;
  }
  std::vector<LedgerRow> ledger() {
    return query<std::string, std::int64_t, std::string, std::string>(
        "SELECT scope, version, checksum, applied_at FROM schema_migrations ORDER BY scope, version");
  }
  std::vector<std::int64_t> versions(const std::string& scope) {
    auto rows = inspect().run_blocking([&](db::Connection& c) {
      return c.query_all<std::int64_t>("SELECT version FROM schema_migrations WHERE scope = ?1 ORDER BY version", scope);
    });
    if (!rows) throw std::runtime_error(rows.error().to_string());
    return *rows;
  }
  std::vector<std::string> tables() {
    return query<std::string>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  }
  void record(std::string_view scope, const MigrationCatalogEntry& entry, std::string_view at = "2020-01-01T00:00:00.000Z") {
    exec(std::string(kLedgerTableSql));
    auto done = inspect().run_blocking(
        [&](db::Connection& c) { return record_applied_migration(c, scope, entry, at); });
    ASSERT_TRUE(done) << done.error().to_string();
  }
  static std::vector<std::string> drift_lines(const logging::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
      if (line.find("checksum differs") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  db::testing::TempDir dir_;
  std::string file_ = dir_.file("data.db");
  async::Runtime rt_{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<TickingClock> clock_ = std::make_shared<TickingClock>();
  // One connection: a run must never hold one while it waits for another.
  db::Pool pool_{rt_.blocking(), {.open = {.path = file_, .foreign_keys = true}, .max_connections = 1}};
  std::unique_ptr<db::Connection> inspector_;
};

TEST_F(MigratorTest, NewDatabaseBootstrapsPreLedgerEntriesThenAppliesEachOther) {
  ASSERT_TRUE(run("focus", kFocus));

  const std::vector<LedgerRow> expected = {
      {"focus", 1, migration_checksum(kFocusV1), "2023-11-14T22:13:20.000Z"},
      {"focus", 2, migration_checksum(kFocusV2), "2023-11-14T22:13:20.000Z"},
      {"focus", 7, migration_checksum(kFocusV7), "2023-11-14T22:13:20.000Z"},
      {"focus", 11, migration_checksum(kFocusV11), "2023-11-14T22:13:20.001Z"},
      {"focus", 12, migration_checksum(kFocusV12), "2023-11-14T22:13:20.002Z"},
      {"focus", 16, migration_checksum(kFocusV16), "2023-11-14T22:13:20.003Z"},
  };
  EXPECT_EQ(ledger(), expected) << "one stamp for the bootstrap, one per later entry";
  EXPECT_EQ(query<std::int64_t>("SELECT n FROM marks ORDER BY n"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(query<std::string>("SELECT name FROM pragma_table_info('app_usages') ORDER BY cid").back(), "duration_ms");
}

TEST_F(MigratorTest, SecondRunChangesNothing) {
  ASSERT_TRUE(run("focus", kFocus));
  auto before = ledger();
  logging::LogCapture capture;
  // Every regular entry would fail if run again (existing table, column).
  auto again = run("focus", kFocus);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(ledger(), before);
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM marks"), (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(drift_lines(capture).empty());
}

TEST_F(MigratorTest, EditedScriptWarnsOnEveryRunAndIsNotRerun) {
  ASSERT_TRUE(run("focus", kFocus));
  auto before = ledger();

  constexpr std::string_view kCrlfV12 = "ALTER TABLE app_usages ADD COLUMN duration_ms INTEGER;\r\n";
  constexpr std::string_view kCommentedV12 = "-- adds the duration\nALTER TABLE app_usages ADD COLUMN duration_ms INTEGER;\n";
  MigrationCatalogEntry crlf[std::size(kFocus)], commented[std::size(kFocus)];
  std::copy(std::begin(kFocus), std::end(kFocus), crlf);
  std::copy(std::begin(kFocus), std::end(kFocus), commented);
  crlf[4].sql = kCrlfV12;
  commented[4].sql = kCommentedV12;

  logging::LogCapture capture;
  ASSERT_TRUE(run("focus", crlf));
  EXPECT_TRUE(drift_lines(capture).empty()) << "CRLF line ends hash like LF";

  for (int i = 0; i < 2; ++i) {
    auto done = run("focus", commented);
    ASSERT_TRUE(done) << done.error().display();
  }
  auto lines = drift_lines(capture);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find(R"("level":"WARN","fields":{"message":"schema_migrations checksum differs from embedded SQL; )"
                        R"(not re-running","scope":"focus","version":12,"name":"V12__focus_usage_duration_ms"},)"
                        R"("target":"sorvane_client_lib::kernel::sqlite_migrator")"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(ledger(), before) << "the stored checksum stays";
}

TEST_F(MigratorTest, GapsAreFilledAndUnknownVersionsIgnored) {
  // A ledger written by another build: 11 missing, 99 unknown to this one.
  exec("CREATE TABLE IF NOT EXISTS app_usages (id TEXT PRIMARY KEY, started_at TEXT NOT NULL, duration_ms INTEGER)");
  for (int i : {0, 1, 2, 4}) record("focus", kFocus[i]);
  record("focus", {.name = "V99__future", .sql = "SELECT 1;", .version = 99});

  auto done = run("focus", std::span(kFocus).first(5));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(versions("focus"), (std::vector<std::int64_t>{1, 2, 7, 11, 12, 99}));
  EXPECT_EQ(tables(), (std::vector<std::string>{"app_usages", "room_focus_evidence", "schema_migrations"}))
      << "pre-ledger scripts are not rerun once the scope has rows";
}

TEST_F(MigratorTest, SchemaFromBeforeTheLedgerGetsItsRows) {
  exec("CREATE TABLE app_usages (id TEXT PRIMARY KEY, started_at TEXT NOT NULL);"
       "INSERT INTO app_usages VALUES ('u1', '2020-01-01');");
  ASSERT_TRUE(run("focus", kFocus));
  EXPECT_EQ(versions("focus"), (std::vector<std::int64_t>{1, 2, 7, 11, 12, 16}));
  EXPECT_EQ(query<std::string>("SELECT id FROM app_usages"), (std::vector<std::string>{"u1"}));
}

TEST_F(MigratorTest, FailingEntryKeepsEarlierOnesAndLeavesNoTrace) {
  const MigrationCatalogEntry broken[] = {
      {.name = "V1__one", .sql = "CREATE TABLE one (x);", .version = 1},
      {.name = "V2__two", .sql = "CREATE TABLE two (x);", .version = 2},
      {.name = "V3__three", .sql = "CREATE TABLE three (x);\nINSERT INTO missing VALUES (1);", .version = 3},
      {.name = "V4__four", .sql = "CREATE TABLE four (x);", .version = 4},
  };
  auto failed = run("calendar", broken);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().database(), nullptr);
  EXPECT_EQ(failed.error().display(), "no such table: missing");
  EXPECT_EQ(versions("calendar"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(tables(), (std::vector<std::string>{"one", "schema_migrations", "two"}));

  MigrationCatalogEntry fixed[std::size(broken)];
  std::copy(std::begin(broken), std::end(broken), fixed);
  fixed[2].sql = "CREATE TABLE three (x);";
  ASSERT_TRUE(run("calendar", fixed)) << "resumes at the first entry without a row";
  EXPECT_EQ(versions("calendar"), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(MigratorTest, InvalidScopeOrCatalogTouchesNothing) {
  const MigrationCatalogEntry duplicate[] = {
      {.name = "V3__a", .sql = "CREATE TABLE a (x);", .version = 3},
      {.name = "V3__b", .sql = "CREATE TABLE b (x);", .version = 3},
  };
  const struct {
    std::string scope;
    std::span<const MigrationCatalogEntry> catalog;
    std::string message;
  } cases[] = {
      {"", kFocus, "migration scope is empty"},
      {"   ", kFocus, "migration scope is empty"},
      {"\t\u3000\n", kFocus, "migration scope is empty"},
      {"   ", {}, "migration scope is empty"},
      {"focus", {}, "migration catalog is empty"},
      {"focus", duplicate, "migration catalog must be strictly increasing; 3 follows 3"},
  };
  for (const auto& c : cases) {
    auto result = run(c.scope, c.catalog);
    ASSERT_FALSE(result) << c.message;
    EXPECT_TRUE(result.error().is_invalid());
    EXPECT_EQ(result.error().display(), c.message);
  }
  EXPECT_TRUE(tables().empty());
}

TEST_F(MigratorTest, ScopesKeepTheirOwnVersions) {
  const MigrationCatalogEntry calendar[] = {
      {.name = "V1__calendar_base", .sql = "CREATE TABLE IF NOT EXISTS cal (x);", .version = 1, .pre_ledger = true},
      {.name = "V11__calendar_extra", .sql = "CREATE TABLE cal_extra (x);", .version = 11},
  };
  ASSERT_TRUE(run("focus", kFocus));
  ASSERT_TRUE(run(" calendar ", calendar)) << "rows of another scope do not stop the bootstrap";
  EXPECT_EQ(versions(" calendar "), (std::vector<std::int64_t>{1, 11})) << "the scope is stored untrimmed";
  EXPECT_EQ(versions("focus"), (std::vector<std::int64_t>{1, 2, 7, 11, 12, 16}));
}

TEST_F(MigratorTest, FailedBootstrapRollsBackAndIsPassedOn) {
  // The ledger's name is taken by a view: the bootstrap's first insert fails.
  exec("CREATE VIEW schema_migrations AS SELECT 1 AS scope");
  auto result = run("focus", kFocus);
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().database(), nullptr);
  EXPECT_EQ(result.error().display(), result.error().database()->message);
  EXPECT_NE(result.error().display().find("schema_migrations"), std::string::npos) << result.error().display();
  EXPECT_TRUE(tables().empty()) << "the pre-ledger scripts went with the transaction";
}

// Runners on separate pools race over the same file: every entry is
// applied exactly once (a second application would fail on the entry's own
// CREATE TABLE and on the ledger's key), and every runner succeeds.
TEST_F(MigratorTest, ConcurrentRunnersApplyEachEntryOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<std::string> sql = {"CREATE TABLE IF NOT EXISTS applied (version INTEGER PRIMARY KEY);"};
  for (int v = 2; v <= 25; ++v) {
    sql.push_back("INSERT INTO applied VALUES (" + std::to_string(v) + ");\nCREATE TABLE t" + std::to_string(v) + " (x);");
  }
  std::vector<std::string> names;
  std::vector<MigrationCatalogEntry> catalog;
  for (std::size_t i = 0; i < sql.size(); ++i) names.push_back("V" + std::to_string(i + 1) + "__step");
  for (std::size_t i = 0; i < sql.size(); ++i) {
    catalog.push_back({.name = names[i], .sql = sql[i], .version = static_cast<std::int64_t>(i + 1), .pre_ledger = i == 0});
  }

  for (int round = 0; round < 8; ++round) {
    const std::string file = dir_.file("race" + std::to_string(round) + ".db");
    // The file exists (in WAL mode) before the runners start, as the
    // account database does once its pool has been opened.
    ASSERT_TRUE(db::Connection::open({.path = file}));
    std::vector<db::Pool> pools;
    for (int i = 0; i < 3; ++i) pools.emplace_back(rt_.blocking(), db::PoolOptions{.open = {.path = file}, .max_connections = 2});
    auto [a, b, c] = async::run_test(rt_, [&]() -> awaitable<std::tuple<Outcome, Outcome, Outcome>> {
      co_return co_await (run_migrations(pools[0], "focus", catalog, clock_) &&
                          run_migrations(pools[1], "focus", catalog, clock_) &&
                          run_migrations(pools[2], "focus", catalog, clock_));
    });
    for (const Outcome* o : {&a, &b, &c}) ASSERT_TRUE(*o) << "round " << round << ": " << (o->error().database() ? o->error().database()->to_string() : o->error().display());

    auto check = db::Connection::open({.path = file});
    ASSERT_TRUE(check);
    auto counts = (*check)->run_blocking([](db::Connection& conn) {
      return conn.query_one<std::int64_t, std::int64_t>(
          "SELECT (SELECT count(*) FROM applied), (SELECT count(*) FROM schema_migrations WHERE scope = 'focus')");
    });
    ASSERT_TRUE(counts && *counts);
    EXPECT_EQ(**counts, std::make_tuple(std::int64_t{24}, std::int64_t{25})) << "round " << round;
  }
}

TEST(AppliedAt, UtcWithTruncatedMilliseconds) {
  using std::chrono::system_clock;
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{1'700'000'000'123ms}, "2023-11-14T22:13:20.123Z"},
      {system_clock::time_point{1'709'251'199'999'999us}, "2024-02-29T23:59:59.999Z"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(format_applied_at(t), text);

  async::ManualClock clock;
  EXPECT_EQ(migration_applied_at(clock), "2023-11-14T22:13:20.000Z");
}

}  // namespace
}  // namespace sorvane::migrator

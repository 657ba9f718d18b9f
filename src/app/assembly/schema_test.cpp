#include "app/assembly/schema.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "app/assembly/pixelart.hpp"
#include "feature/focus/db/local_db.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/sqlite_migrator/migrator.hpp"

namespace sorvane::assembly {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(Splitters, EachScriptKeepsItsOwnRule) {
  // Every semicolon cuts; empty pieces go.
  EXPECT_EQ(split_at_every_semicolon(" A; B;\n;C ;\n  "), (Lines{"A", "B", "C"}));
  // A line ending in ";" cuts, a comment line too; the rest after the last
  // such line is one more statement; blank lines at the end are none.
  EXPECT_EQ(split_at_line_semicolons("A\r\nB; \r\n-- c;\nD\n\n  \n"), (Lines{"A\nB;", "-- c;", "D"}));
  EXPECT_EQ(split_at_line_semicolons("X;\n\n\n"), (Lines{"X;"}));
  // Comment lines never cut, even when they end in ";".
  EXPECT_EQ(split_schema_statements("-- head;\nCREATE T (\n  a,\n  -- note;\n  b\n);\n-- tail\n"),
            (Lines{"-- head;\nCREATE T (\n  a,\n  -- note;\n  b\n);", "-- tail"}));
}

TEST(Splitters, EveryCutStatementIsCompleteSql) {
  std::vector<std::span<const std::string>> lists{pixelart_statements(), local_user_store_statements(),
                                                  activity_tag_statements(), notes_statements(),
                                                  toolbox_statements()};
  for (const auto& script : calendar_scripts()) lists.emplace_back(script);
  std::size_t n = 0;
  for (auto list : lists) {
    for (const std::string& statement : list) {
      ++n;
      std::string body = statement;
      if (body.ends_with(';')) body.pop_back();
      EXPECT_EQ(sqlite3_complete((body + "\n;").c_str()), 1) << statement;
      EXPECT_EQ(sqlite3_complete(body.c_str()), 0) << "more than one statement: " << statement;
    }
  }
  EXPECT_GT(n, 60u);
  EXPECT_TRUE(migrator::validate_migration_catalog(calendar_migration_catalog()));
}

class SchemaTest : public ::testing::Test {
 protected:
  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  void SetUp() override {
    auto pool = run([&]() -> awaitable<std::optional<db::Pool>> {
      auto opened = co_await focus::db::open_local_db(dir_ / "data.db", {rt_.blocking(), clock_, {}});
      if (!opened) co_return std::nullopt;
      co_return std::move(*opened);
    });
    ASSERT_TRUE(pool);
    pool_.emplace(std::move(*pool));
  }
  void TearDown() override {
    run([&]() -> awaitable<void> { (void)co_await pool_->close(1000ms); });
  }

  db::Result<void> all_scripts() {
    return run([&]() -> awaitable<db::Result<void>> {
      for (auto list : {pixelart_statements(), local_user_store_statements(), activity_tag_statements(),
                        notes_statements(), toolbox_statements()}) {
        SORVANE_CO_TRY(co_await run_statements(*pool_, list));
      }
      for (const auto& script : calendar_scripts()) SORVANE_CO_TRY(co_await run_statements(*pool_, script));
      auto migrated = co_await migrator::run_migrations(*pool_, std::string(kCalendarScope), calendar_migration_catalog(), clock_);
      EXPECT_TRUE(migrated);
      co_return db::Result<void>{};
    });
  }

  Lines query(std::string sql) {
    return run([&]() -> awaitable<Lines> {
      auto rows = co_await pool_->run([&](db::Connection& c) { return c.query_all<std::string>(sql); });
      EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
      co_return rows.value_or(Lines{});
    });
  }
  void exec(std::string sql) {
    run([&]() -> awaitable<void> {
      auto done = co_await pool_->write([&](db::Connection& c) { return c.execute(sql); });
      EXPECT_TRUE(done) << (done ? "" : done.error().to_string());
    });
  }
  Lines schema() { return query("SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name"); }
  Lines meta() { return query("SELECT key || '=' || value FROM meta ORDER BY key"); }

  async::Runtime rt_{{.workers = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  fs::testing::TempDir dir_;
  std::optional<db::Pool> pool_;
};

TEST_F(SchemaTest, ScriptsRunTwiceLeaveEverythingAsTheFirstRunMadeIt) {
  ASSERT_TRUE(all_scripts());
  const Lines first_schema = schema();
  const Lines first_meta = meta();
  EXPECT_EQ(first_meta, (Lines{"calendar_supported_record_generation=6", "creator_focus_built_generation=0",
                               "creator_focus_source_generation=1", "creator_focus_trigger_version=0"}));
  ASSERT_TRUE(all_scripts());
  EXPECT_EQ(schema(), first_schema);
  EXPECT_EQ(meta(), first_meta);
  // The rebuilt shapes of the two local-only tables.
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('usage_credit_exclusions') ORDER BY cid"),
            (Lines{"client_event_id", "span_start_ms", "span_end_ms", "file_key_id", "excluded_at_ms"}));
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('usage_credit_events') WHERE pk > 0 ORDER BY pk"),
            (Lines{"client_event_id", "span_start_ms", "span_end_ms"}));
}

TEST_F(SchemaTest, AReplicaWithAPullCursorKeepsTheGenerationItHad) {
  exec("INSERT INTO meta VALUES ('calendar_pull_revision', '41')");
  ASSERT_TRUE(all_scripts());
  EXPECT_EQ(query("SELECT value FROM meta WHERE key = 'calendar_supported_record_generation'"), Lines{"1"});
}

TEST_F(SchemaTest, AnExclusionFromBeforeIntervalsCoversTheWholeRecord) {
  for (const auto& script : calendar_scripts()) ASSERT_TRUE(run([&]() { return run_statements(*pool_, script); }));
  exec("INSERT INTO usage_credit_exclusions VALUES ('e1', 'k', 7)");
  ASSERT_TRUE(run([&]() -> awaitable<bool> {
    co_return (co_await migrator::run_migrations(*pool_, "calendar", calendar_migration_catalog(), clock_)).has_value();
  }));
  EXPECT_EQ(query("SELECT client_event_id || ' ' || span_start_ms || ' ' || span_end_ms || ' ' || file_key_id || ' ' || "
                  "excluded_at_ms FROM usage_credit_exclusions"),
            Lines{"e1 0 9223372036854775807 k 7"});
}

TEST_F(SchemaTest, LiveRowsAreUniqueWhereTheIndexesSaySoAndDeletedOnesDoNotCount) {
  ASSERT_TRUE(all_scripts());
  exec("INSERT INTO calendar_focus_links_local (id, mutation_id, edited_at_ms, secondary_id, deleted) "
       "VALUES ('a', 'm', 1, 's', 1), ('b', 'm', 1, 's', 0)");
  const bool refused = run([&]() -> awaitable<bool> {
    auto done = co_await pool_->write([](db::Connection& c) {
      return c.execute("INSERT INTO calendar_focus_links_local (id, mutation_id, edited_at_ms, secondary_id) "
                       "VALUES ('c', 'm', 1, 's')");
    });
    co_return !done.has_value();
  });
  EXPECT_TRUE(refused);
}

TEST_F(SchemaTest, AColumnIsAddedOnceToAnOlderTable) {
  exec("CREATE TABLE activity_tags_local (id TEXT PRIMARY KEY NOT NULL, edited_at_ms INTEGER NOT NULL)");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run([&]() {
      return add_column_if_missing(*pool_, "activity_tags_local", "remote_may_exist",
                                   "INTEGER NOT NULL DEFAULT 0 CHECK (remote_may_exist IN (0, 1))");
    }));
  }
  EXPECT_EQ(query("SELECT name FROM pragma_table_info('activity_tags_local') ORDER BY cid"),
            (Lines{"id", "edited_at_ms", "remote_may_exist"}));
}

}  // namespace
}  // namespace sorvane::assembly

namespace sorvane::assembly {
namespace {

TEST_F(SchemaTest, ThePixelQueueIsRepairedFromItsMasksAndRenumberedWithOneItemFilling) {
  ASSERT_TRUE(all_scripts());
  // Counts that disagree with the masks, a mask with more bits than the
  // canvas, positions that collide and a gap; the order is position, then
  // creation, then id.
  exec(R"sql(INSERT INTO pixel_queue_items
      (id, source_kind, name, canvas_json, total_pixels, filled_pixels, filled_mask, state, position, created_at) VALUES
      ('a', 'project', 'a', '{}', 16, 0,  x'FFFF',   'waiting',       0, 2),
      ('b', 'project', 'b', '{}', 8,  8,  x'0F',     'ready_to_mint', 0, 1),
      ('c', 'project', 'c', '{}', 4,  0,  x'FFFFFF', 'filling',       5, 1),
      ('d', 'project', 'd', '{}', 8,  1,  x'01',     'filling',       7, 1),
      ('e', 'project', 'e', '{}', 8,  0,  x'00',     'filling',       7, 1))sql");
  ASSERT_TRUE(run(repair_pixel_queue(*pool_)));
  EXPECT_EQ(query("SELECT id || ' ' || position || ' ' || filled_pixels || ' ' || state FROM pixel_queue_items "
                  "ORDER BY position"),
            (Lines{"b 0 4 filling", "a 1 16 ready_to_mint", "c 2 4 ready_to_mint", "d 3 1 waiting", "e 4 0 waiting"}));
  // A second repair finds nothing to change.
  const Lines before = query("SELECT id || position || filled_pixels || state FROM pixel_queue_items ORDER BY id");
  ASSERT_TRUE(run(repair_pixel_queue(*pool_)));
  EXPECT_EQ(query("SELECT id || position || filled_pixels || state FROM pixel_queue_items ORDER BY id"), before);
}

}  // namespace
}  // namespace sorvane::assembly

#include "kernel/db/connection.hpp"
#include "kernel/db/transaction.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <fstream>
#include <functional>
#include <limits>
#include <semaphore>
#include <string>
#include <vector>

#include "kernel/db/test_util.hpp"

namespace sorvane::db {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The value of a result that must have succeeded.
template <class T>
T ok(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().to_string();
    return T{};
  }
  return std::move(*result);
}

template <class T>
Error error_of(const Result<T>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? Error{} : result.error();
}

class ConnectionTest : public ::testing::Test {
 protected:
  std::unique_ptr<Connection> open(OpenOptions options = {}) {
    if (options.path.empty()) options.path = dir_.file("test.db");
    auto conn = Connection::open(options);
    if (!conn) {
      ADD_FAILURE() << conn.error().to_string();
      return nullptr;
    }
    return std::move(*conn);
  }

  testing::TempDir dir_;
};

TEST_F(ConnectionTest, OpenAppliesTheDefaults) {
  for (bool foreign_keys : {false, true}) {
    auto conn = open(
        {.path = dir_.file(foreign_keys ? "fk.db" : "plain.db"), .foreign_keys = foreign_keys, .busy_timeout = 1234ms});
    ASSERT_TRUE(conn);
    conn->run_blocking([&](Connection& c) {
      EXPECT_EQ(ok(c.query_one<std::string>("PRAGMA journal_mode")), "wal"s);
      const std::pair<const char*, std::int64_t> cases[] = {
          {"PRAGMA page_size", 4096},
          {"PRAGMA cache_size", -2000},
          {"PRAGMA wal_autocheckpoint", 1000},
          {"PRAGMA synchronous", 2},
          {"PRAGMA temp_store", 0},
          {"PRAGMA mmap_size", 0},
          {"PRAGMA foreign_keys", foreign_keys ? 1 : 0},
      };
      for (const auto& [pragma, expected] : cases) {
        EXPECT_EQ(ok(c.query_one<std::int64_t>(pragma)), expected) << pragma;
      }
    });
  }
}

// The layer's own busy handler waits for another connection's lock up to
// the busy timeout, then gives up with SQLITE_BUSY.
TEST_F(ConnectionTest, LockWaitGivesUpAfterTheBusyTimeout) {
  auto holder = open();
  auto waiter = open({.path = dir_.file("test.db"), .busy_timeout = 20ms});
  ASSERT_TRUE(holder && waiter);
  holder->run_blocking([&](Connection& h) {
    ASSERT_TRUE(h.execute("CREATE TABLE t (v)"));
    auto tx = h.begin(TxMode::immediate);
    ASSERT_TRUE(tx);
    waiter->run_blocking([](Connection& w) { EXPECT_TRUE(error_of(w.begin(TxMode::immediate)).is_busy()); });
  });
}

TEST_F(ConnectionTest, ConnectionsOpeningOneNewFileAtOnceAllSucceed) {
  // Switching a new file to WAL does not wait on the busy handler by itself.
  for (int round = 0; round < 20; ++round) {
    const std::string path = dir_.file("race" + std::to_string(round) + ".db");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        auto conn = Connection::open({.path = path});
        if (!conn) {
          ++failures;
          ADD_FAILURE() << conn.error().to_string();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
  }
}

TEST_F(ConnectionTest, OpenFailuresCarryTheEngineCode) {
  std::ofstream(dir_.file("garbage.db")) << std::string(8192, 'x');
  const std::pair<std::string, int> cases[] = {
      {dir_.file("missing/dir/test.db"), rc::cantopen},
      {dir_.file("garbage.db"), rc::notadb},
  };
  for (const auto& [path, code] : cases) {
    auto conn = Connection::open({.path = path});
    ASSERT_FALSE(conn) << path;
    EXPECT_EQ(conn.error().kind, ErrorKind::sqlite);
    EXPECT_EQ(conn.error().code, code) << conn.error().to_string();
    EXPECT_FALSE(conn.error().message.empty());
  }
}

TEST_F(ConnectionTest, BindsAndReadsEveryType) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ok(c.query_one<std::int64_t>("SELECT ?1", min)), min);
    EXPECT_EQ(ok(c.query_one<std::int64_t>("SELECT ?1", max)), max);
    EXPECT_EQ(ok(c.query_one<double>("SELECT ?1", 1.5)), 1.5);
    EXPECT_EQ(ok(c.query_one<double>("SELECT ?1", 7)), 7.0);  // integers widen
    EXPECT_EQ(ok(c.query_one<bool>("SELECT ?1", true)), true);
    EXPECT_EQ(ok(c.query_one<std::string>("SELECT ?1", "a\0b"s)), "a\0b"s);
    EXPECT_EQ(ok(c.query_one<Blob>("SELECT ?1", Blob{0, 1, 255})), (Blob{0, 1, 255}));

    // Empty text and blobs stay what they are instead of turning into NULL.
    EXPECT_EQ(ok(c.query_one<std::string>("SELECT typeof(?1)", std::string_view())), "text"s);
    EXPECT_EQ(ok(c.query_one<std::string>("SELECT typeof(?1)", Blob{})), "blob"s);
    EXPECT_EQ(ok(c.query_one<std::optional<std::string>>("SELECT ?1", "")), std::optional(""s));
    EXPECT_EQ(ok(c.query_one<Blob>("SELECT ?1", Blob{})), Blob{});

    std::optional<std::int64_t> none;
    std::optional<std::int64_t> seven = 7;
    auto pair = c.query_one<std::optional<std::int64_t>, std::optional<std::int64_t>>("SELECT ?1, ?2", none, seven);
    ASSERT_TRUE(pair && *pair);
    EXPECT_EQ(**pair, std::tuple(none, seven));

    auto stmt = c.prepare("SELECT :a || @b || $c");
    ASSERT_TRUE(stmt);
    stmt->bind(":a", "x").bind("@b", 1).bind("$c", "z");
    EXPECT_EQ(ok(stmt->query_one<std::string>()), "x1z"s);
  });
}

TEST_F(ConnectionTest, BindAndReadFaultsAreErrors) {
  auto conn = open();
  ASSERT_TRUE(conn);
  struct Case {
    const char* what;
    std::function<Error(Connection&)> run;
    ErrorKind kind;
    int code;
  };
  const Case cases[] = {
      {"unsigned too big",
       [](Connection& c) { return error_of(c.query_one<std::int64_t>("SELECT ?1", ~std::uint64_t{0})); },
       ErrorKind::misuse, rc::range},
      {"unknown name",
       [](Connection& c) {
         auto stmt = c.prepare("SELECT :a");
         stmt->bind(":nope", 1);
         return error_of(stmt->step());
       },
       ErrorKind::misuse, rc::range},
      {"index past the parameters",
       [](Connection& c) { return error_of(c.query_one<std::int64_t>("SELECT ?1", 1, 2)); }, ErrorKind::misuse,
       rc::range},
      {"NULL into integer", [](Connection& c) { return error_of(c.query_one<std::int64_t>("SELECT NULL")); },
       ErrorKind::type_mismatch, rc::mismatch},
      {"text into integer", [](Connection& c) { return error_of(c.query_one<std::int64_t>("SELECT '12'")); },
       ErrorKind::type_mismatch, rc::mismatch},
      {"real into integer", [](Connection& c) { return error_of(c.query_one<std::int64_t>("SELECT 1.5")); },
       ErrorKind::type_mismatch, rc::mismatch},
      {"integer into text", [](Connection& c) { return error_of(c.query_one<std::string>("SELECT 12")); },
       ErrorKind::type_mismatch, rc::mismatch},
      {"too big for int8", [](Connection& c) { return error_of(c.query_one<std::int8_t>("SELECT 300")); },
       ErrorKind::type_mismatch, rc::mismatch},
      {"column out of range",
       [](Connection& c) {
         auto stmt = c.prepare("SELECT 1");
         EXPECT_EQ(stmt->step(), true);
         return error_of(stmt->get<std::int64_t>(1));
       },
       ErrorKind::misuse, rc::range},
      {"no current row",
       [](Connection& c) {
         auto stmt = c.prepare("SELECT 1");
         return error_of(stmt->get<std::int64_t>(0));
       },
       ErrorKind::misuse, rc::misuse},
  };
  conn->run_blocking([&](Connection& c) {
    for (const auto& test : cases) {
      Error error = test.run(c);
      EXPECT_EQ(error.kind, test.kind) << test.what << ": " << error.to_string();
      EXPECT_EQ(error.code, test.code) << test.what << ": " << error.to_string();
      EXPECT_FALSE(error.message.empty()) << test.what;
    }
  });
}

TEST_F(ConnectionTest, EngineErrorsCarryExtendedCodesAndMessages) {
  auto conn = open({.foreign_keys = true});
  ASSERT_TRUE(conn);
  struct Case {
    std::string sql;
    int code;
    int extended;
    std::string message;
  };
  const Case cases[] = {
      {"INSERT INTO child (id, k, parent, v) VALUES (5, 1, 1, 1)", rc::constraint, rc::constraint_unique,
       "UNIQUE constraint failed: child.k"},
      {"INSERT INTO child (id, parent, v) VALUES (1, 1, 1)", rc::constraint, rc::constraint_primarykey,
       "UNIQUE constraint failed: child.id"},
      {"INSERT INTO child (id, parent, v) VALUES (2, 1, NULL)", rc::constraint, rc::constraint_notnull,
       "NOT NULL constraint failed: child.v"},
      {"INSERT INTO child (id, parent, v) VALUES (3, 1, -1)", rc::constraint, rc::constraint_check,
       "CHECK constraint failed"},
      {"INSERT INTO child (id, parent, v) VALUES (4, 99, 1)", rc::constraint, rc::constraint_foreignkey,
       "FOREIGN KEY constraint failed"},
      {"SELEC 1", rc::error, rc::error, "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", rc::error, rc::error, "no such table: missing"},
  };
  conn->run_blocking([&](Connection& c) {
    ASSERT_TRUE(
        c.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                  "CREATE TABLE child (id INTEGER PRIMARY KEY, k INTEGER UNIQUE, parent INTEGER REFERENCES parent(id),"
                  "  v INTEGER NOT NULL CHECK (v >= 0));"
                  "INSERT INTO parent (id) VALUES (1);"
                  "INSERT INTO child (id, k, parent, v) VALUES (1, 1, 1, 1);"));
    for (const auto& test : cases) {
      // The same error through a single statement and through a batch.
      for (Error error : {error_of(c.exec(test.sql)), error_of(c.execute("SELECT 1; " + test.sql))}) {
        EXPECT_EQ(error.kind, ErrorKind::sqlite) << test.sql;
        EXPECT_EQ(error.code, test.code) << error.to_string();
        EXPECT_EQ(error.extended_code, test.extended) << error.to_string();
        EXPECT_NE(error.message.find(test.message), std::string::npos) << error.to_string();
        EXPECT_EQ(error.sql, test.sql);
      }
    }
  });
}

TEST_F(ConnectionTest, TransactionsCommitRollBackAndRollBackOnDrop) {
  auto conn = open();
  ASSERT_TRUE(conn);
  enum class End { commit, rollback, drop };
  const std::pair<End, std::int64_t> cases[] = {{End::commit, 1}, {End::rollback, 0}, {End::drop, 0}};
  conn->run_blocking([&](Connection& c) {
    for (const auto& [end, rows] : cases) {
      ASSERT_TRUE(c.execute("DROP TABLE IF EXISTS t; CREATE TABLE t (v)"));
      for (TxMode mode : {TxMode::deferred, TxMode::immediate}) {
        ASSERT_TRUE(c.execute("DELETE FROM t"));
        {
          auto tx = c.begin(mode);
          ASSERT_TRUE(tx);
          ASSERT_TRUE(c.exec("INSERT INTO t (v) VALUES (1)"));
          EXPECT_FALSE(c.begin()) << "no transaction inside a transaction";
          if (end == End::commit) {
            EXPECT_TRUE(tx->commit());
          } else if (end == End::rollback) {
            EXPECT_TRUE(tx->rollback());
          }
          if (end != End::drop) {
            EXPECT_EQ(error_of(tx->commit()).kind, ErrorKind::misuse);
          }
        }
        EXPECT_FALSE(c.in_transaction());
        EXPECT_EQ(ok(c.query_one<std::int64_t>("SELECT count(*) FROM t")), rows);
      }
    }
  });
}

TEST_F(ConnectionTest, SavepointsNestWithPartialRollback) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    ASSERT_TRUE(c.execute("CREATE TABLE t (v TEXT)"));
    auto insert = [&c](const char* v) { ASSERT_TRUE(c.exec("INSERT INTO t (v) VALUES (?1)", v)); };
    auto tx = c.begin();
    ASSERT_TRUE(tx);
    insert("a");
    {
      auto outer = c.savepoint();
      ASSERT_TRUE(outer);
      insert("b");
      {
        auto inner = c.savepoint();
        ASSERT_TRUE(inner);
        insert("c");
        ASSERT_TRUE(inner->rollback_to());
        insert("d");  // the savepoint stays usable after rolling back to it
        ASSERT_TRUE(inner->release());
      }
      ASSERT_TRUE(outer->release());
    }
    {
      auto dropped = c.savepoint();
      ASSERT_TRUE(dropped);
      insert("e");
      {
        auto nested = c.savepoint();
        insert("f");
        ASSERT_TRUE(nested->release());
      }
    }  // rolls back e and f
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(c.query_all<std::string>("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"a", "b", "d"}));
  });
}

TEST_F(ConnectionTest, StatementCacheReusesAndEvictsTheLeastRecentlyUsed) {
  auto conn = open({.statement_cache_capacity = 2});
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    const char* a = "SELECT 1";
    const char* b = "SELECT 2";
    const char* d = "SELECT 3";
    auto before = c.statement_cache_stats();
    for (const char* sql : {a, b, a, d, a, b}) ASSERT_TRUE(c.query_one<std::int64_t>(sql));
    auto after = c.statement_cache_stats();
    // a, b miss; a hits; d evicts b; a hits; b misses again.
    EXPECT_EQ(after.hits - before.hits, 2u);
    EXPECT_EQ(after.misses - before.misses, 4u);
    EXPECT_EQ(after.size, 2u);
  });
}

TEST_F(ConnectionTest, OneStatementUsedTwiceAtOnceGivesTwoHandles) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    ASSERT_TRUE(c.execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    const char* sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    auto outer = c.prepare(sql);
    ASSERT_TRUE(outer);
    outer->bind(1, 1);
    std::vector<std::int64_t> seen;
    for (auto row : outer->rows()) {
      ASSERT_TRUE(row);
      auto v = row->get<std::int64_t>(0);
      ASSERT_TRUE(v);
      auto rest = c.query_all<std::int64_t>(sql, *v);
      ASSERT_TRUE(rest);
      seen.push_back(static_cast<std::int64_t>(rest->size()));
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 2, 1}));
  });
}

TEST_F(ConnectionTest, AStatementReadToItsEndIsReadyForTheNextUser) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    ASSERT_TRUE(c.execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);"));
    const char* sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    for (std::int64_t from : {1, 2}) {
      auto stmt = c.prepare(sql);
      ASSERT_TRUE(stmt);
      stmt->bind(1, from);
      std::int64_t n = 0;
      for (auto row : stmt->rows()) {
        ASSERT_TRUE(row) << row.error().to_string();
        ++n;
      }
      EXPECT_EQ(n, 3 - from);
    }
  });
}

TEST_F(ConnectionTest, CachedStatementsFollowSchemaChanges) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    const char* sql = "SELECT * FROM t";
    auto columns = [&]() -> Result<int> {
      auto stmt = c.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      return stmt->row().column_count();
    };
    ASSERT_TRUE(c.execute("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
    EXPECT_EQ(columns(), 1);
    ASSERT_TRUE(c.execute("ALTER TABLE t ADD COLUMN b"));
    EXPECT_EQ(columns(), 2);
    ASSERT_TRUE(c.execute("DROP TABLE t"));
    Error gone = error_of(columns());
    EXPECT_EQ(gone.message, "no such table: t");
    ASSERT_TRUE(c.execute("CREATE TABLE t (x, y, z); INSERT INTO t VALUES (1, 2, 3);"));
    EXPECT_EQ(columns(), 3);
    auto stats = c.statement_cache_stats();
    EXPECT_EQ(stats.misses, 1u) << "every use after the first came from the cache";
  });
}

TEST_F(ConnectionTest, PrepareTakesOneStatementAndExecuteRunsABatch) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    for (const char* several : {"SELECT 1; SELECT 2", "SELECT 1;; SELECT 2", "SELECT 1; SELEC 2"}) {
      EXPECT_EQ(error_of(c.prepare(several)).kind, ErrorKind::misuse) << several;
    }
    EXPECT_EQ(error_of(c.prepare("-- nothing")).kind, ErrorKind::misuse);
    EXPECT_TRUE(c.prepare("SELECT 1;; -- trailing comment\n"));

    ASSERT_TRUE(c.execute("CREATE TABLE a (x);;\n-- a comment\nINSERT INTO a VALUES (1);INSERT INTO a VALUES (2)"));
    Error error =
        error_of(c.execute("INSERT INTO a VALUES (3); INSERT INTO nope VALUES (1); INSERT INTO a VALUES (4);"));
    EXPECT_EQ(error.message, "no such table: nope");
    // Earlier statements of the batch stay applied, later ones do not run.
    EXPECT_EQ(c.query_all<std::int64_t>("SELECT x FROM a ORDER BY x"), (std::vector<std::int64_t>{1, 2, 3}));
  });
}

TEST_F(ConnectionTest, ReportsChangesRowidsAndRows) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    ASSERT_TRUE(c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
    for (const char* name : {"x", "y", "z"}) {
      EXPECT_EQ(c.exec("INSERT INTO t (name) VALUES (?1)", name), 1);
    }
    EXPECT_EQ(c.last_insert_rowid(), 3);
    EXPECT_EQ(c.exec("UPDATE t SET name = upper(name) WHERE id > ?1", 1), 2);
    EXPECT_EQ(c.changes(), 2);
    auto rows = c.query_all<std::int64_t, std::string>("SELECT id, name FROM t ORDER BY id");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<std::tuple<std::int64_t, std::string>>{{1, "x"}, {2, "Y"}, {3, "Z"}}));
    EXPECT_EQ(ok(c.query_one<std::string>("SELECT name FROM t WHERE id = ?1", 42)), std::nullopt);
  });
}

TEST_F(ConnectionTest, RefusesUseOutsideAJob) {
  auto conn = open();
  ASSERT_TRUE(conn);
  EXPECT_EQ(error_of(conn->prepare("SELECT 1")).kind, ErrorKind::misuse);
  EXPECT_EQ(error_of(conn->execute("SELECT 1")).kind, ErrorKind::misuse);
  EXPECT_EQ(error_of(conn->begin()).kind, ErrorKind::misuse);
  conn->run_blocking([&](Connection&) {
    // Another thread, while this one holds the job.
    std::jthread([&] { EXPECT_EQ(error_of(conn->prepare("SELECT 1")).kind, ErrorKind::misuse); }).join();
  });
}

// The interrupt stops the running statement and refuses what the job tries
// next, except the rollback; the next job runs normally.
TEST_F(ConnectionTest, InterruptEndsTheJobButNotTheNext) {
  auto conn = open();
  ASSERT_TRUE(conn);
  std::binary_semaphore running{0};
  conn->run_blocking([&](Connection& c) {
    ASSERT_TRUE(c.execute("CREATE TABLE t (v)"));
    // running() tells the test that the statement calling it has started.
    sqlite3_create_function(
        c.native_handle(), "running", 0, SQLITE_UTF8, &running,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
          static_cast<std::binary_semaphore*>(sqlite3_user_data(ctx))->release();
          sqlite3_result_int(ctx, 1);
        },
        nullptr, nullptr);
  });
  std::jthread stopper([&] {
    running.acquire();
    conn->interrupt();
  });
  conn->run_blocking([&](Connection& c) {
    auto tx = c.begin(TxMode::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
    auto endless = c.query_one<std::int64_t>(
        "WITH RECURSIVE n(x) AS (SELECT running() UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n");
    EXPECT_EQ(error_of(endless).code, rc::interrupt);
    EXPECT_EQ(error_of(c.exec("INSERT INTO t VALUES (2)")).kind, ErrorKind::cancelled);
    EXPECT_EQ(error_of(tx->commit()).kind, ErrorKind::cancelled);
  });
  conn->run_blocking([](Connection& c) {
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM t"), 0);
  });
}

TEST_F(ConnectionTest, ClosedConnectionFailsCleanly) {
  auto conn = open();
  ASSERT_TRUE(conn);
  conn->run_blocking([](Connection& c) {
    auto held = c.prepare("SELECT 1");  // outlives the close without harm
    ASSERT_TRUE(c.query_one<std::int64_t>("SELECT 2"));
    c.close();
    EXPECT_FALSE(c.is_open());
    held = c.prepare("SELECT 3");
    EXPECT_EQ(error_of(held).kind, ErrorKind::closed);
    EXPECT_EQ(error_of(c.execute("SELECT 1")).kind, ErrorKind::closed);
  });
}

TEST_F(ConnectionTest, ReaderKeepsItsSnapshotWhileAWriterCommits) {
  auto reader = open();
  auto writer = open();
  ASSERT_TRUE(reader && writer);
  writer->run_blocking([](Connection& c) { ASSERT_TRUE(c.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1);")); });
  auto count = [](Connection& c) { return ok(c.query_one<std::int64_t>("SELECT count(*) FROM t")).value_or(-1); };

  std::optional<Transaction> read_tx;
  reader->run_blocking([&](Connection& c) {
    read_tx.emplace(*c.begin());
    EXPECT_EQ(count(c), 1);  // the snapshot starts with this read
  });
  writer->run_blocking([&](Connection& c) {
    auto tx = c.begin(TxMode::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (2)"));
    reader->run_blocking([&](Connection& r) { EXPECT_EQ(count(r), 1) << "uncommitted write is invisible"; });
    ASSERT_TRUE(tx->commit());
  });
  reader->run_blocking([&](Connection& c) {
    EXPECT_EQ(count(c), 1) << "the open read transaction keeps the old snapshot";
    ASSERT_TRUE(read_tx->commit());
    read_tx.reset();
    EXPECT_EQ(count(c), 2);
  });
}

}  // namespace
}  // namespace sorvane::db

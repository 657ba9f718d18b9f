// The database layer against plain sqlite3 calls on the same file, in the
// same run, in alternating blocks so both sides meet the same machine. Each
// line prints our time over the plain calls' time (the median of the
// per-block ratios).
//
// - point select: one autocommit SELECT by primary key, awaited from a task
//   through the layer (a hop to the blocking pool and back), against the
//   same statement stepped in the same task with plain calls;
// - insert, select: 1000 rows in one transaction through the layer's
//   statement cache and typed reads, against the same work with plain
//   calls, both on the calling thread.
//
// The file lives in SORVANE_BENCH_DIR, else /dev/shm when it exists (so
// fsync does not drown the difference), else the temporary directory.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/bench_folder.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/db/transaction.hpp"
#include "../support/stats.hpp"

namespace {

namespace asio = boost::asio;
using sorvane::db::Blob;
using sorvane::db::Connection;
using sorvane::db::TxMode;
using Clock = std::chrono::steady_clock;

constexpr int rows = 1000;
constexpr int point_block = 200;  // point selects per timed block
constexpr int rounds = 41;        // timed blocks per side

struct Record {
  std::int64_t id;
  std::string name;
  double value;
  Blob data;
};

std::vector<Record> records;
sqlite3* raw = nullptr;

const char* insert_layer_sql = "INSERT INTO t_layer (id, name, value, data) VALUES (?1, ?2, ?3, ?4)";
const char* insert_raw_sql = "INSERT INTO t_raw (id, name, value, data) VALUES (?1, ?2, ?3, ?4)";
const char* select_layer_sql = "SELECT id, name, value, data FROM t_layer WHERE id = ?1";
const char* select_raw_sql = "SELECT id, name, value, data FROM t_raw WHERE id = ?1";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_db cannot run: %s\n", what.c_str());
  std::exit(1);
}

void check(int result, const char* what) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
    fail(std::string(what) + ": " + sqlite3_errmsg(raw));
  }
}

template <class T>
T must(sorvane::db::Result<T> result) {
  if (!result) fail("layer: " + result.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

sqlite3_stmt* raw_prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v3(raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), sql);
  return stmt;
}

void raw_run(sqlite3_stmt* stmt) {
  check(sqlite3_step(stmt), sqlite3_sql(stmt));
  sqlite3_reset(stmt);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using ::sorvane::bench::median;

// Per-block times of both sides; the ratio is taken block by block, so a
// disturbance that hits one pair of blocks moves one sample only.
struct Paired {
  std::vector<double> ours;
  std::vector<double> plain;

  double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / plain[i]);
    return median(r);
  }
  void print(const char* what, const char* unit) const {
    std::printf("%-13s ours/raw = %.2f  (ours %.2f %s, raw %.2f %s, medians of %zu blocks)\n", what, ratio(),
                median(ours) * 1e6, unit, median(plain) * 1e6, unit, ours.size());
  }
};

// Runs `plain(round)` and `ours(round)` alternately, `rounds` times each
// after one warm-up round, and keeps their times divided by `per`.
template <class Plain, class Ours>
Paired alternate(int per, Plain&& plain, Ours&& ours) {
  Paired out;
  int r = 0;
  auto time = [&r](auto& f) {
    auto start = Clock::now();
    f(r);
    return seconds_since(start);
  };
  for (; r <= rounds; ++r) {
    double p = 0;
    double o = 0;
    if (r % 2 == 0) {
      p = time(plain);
      o = time(ours);
    } else {
      o = time(ours);
      p = time(plain);
    }
    if (r == 0) continue;
    out.plain.push_back(p / per);
    out.ours.push_back(o / per);
  }
  return out;
}

std::int64_t digest(std::int64_t id, const std::string& name, double value, const Blob& data) {
  return id + static_cast<std::int64_t>(name.size() + data.size()) + static_cast<std::int64_t>(value);
}

std::int64_t raw_point_select(sqlite3_stmt* select, std::int64_t id) {
  sqlite3_bind_int64(select, 1, id);
  check(sqlite3_step(select), select_raw_sql);
  std::string name(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                   static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 3));
  Blob blob(data, data + sqlite3_column_bytes(select, 3));
  std::int64_t out = digest(sqlite3_column_int64(select, 0), name, sqlite3_column_double(select, 2), blob);
  sqlite3_reset(select);
  return out;
}

// --- point select through a task ------------------------------------------

// Both sides run in one task: the plain statement stepped right there on
// the worker, ours awaited through the layer. Blocks alternate as above.
asio::awaitable<Paired> point_selects(sorvane::db::Pool& pool, sqlite3_stmt* select) {
  auto guard = must(co_await pool.acquire());
  Paired out;
  std::int64_t sum = 0;
  for (int r = 0; r <= rounds; ++r) {
    const int first = r * point_block;
    double plain = 0;
    double ours = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == (r % 2 == 0)) {
        for (int i = 0; i < point_block; ++i) sum += raw_point_select(select, (first + i) % rows + 1);
        plain = seconds_since(start);
        continue;
      }
      for (int i = 0; i < point_block; ++i) {
        const std::int64_t id = (first + i) % rows + 1;
        auto found = must(co_await guard.run([id](Connection& c) {
          return c.query_one<std::int64_t, std::string, double, Blob>(select_layer_sql, id);
        }));
        if (!found) fail("row " + std::to_string(id) + " is missing");
        const auto& [rid, name, value, blob] = *found;
        sum -= digest(rid, name, value, blob);
      }
      ours = seconds_since(start);
    }
    if (r == 0) continue;  // warm-up
    out.plain.push_back(plain / point_block);
    out.ours.push_back(ours / point_block);
  }
  if (sum != 0) fail("the two sides read different data");
  co_return out;
}

// --- bulk insert and select on the calling thread ------------------------

void insert_raw_rows(sqlite3_stmt* begin, sqlite3_stmt* clear, sqlite3_stmt* insert, sqlite3_stmt* commit) {
  raw_run(begin);
  raw_run(clear);
  for (const auto& r : records) {
    sqlite3_bind_int64(insert, 1, r.id);
    sqlite3_bind_text64(insert, 2, r.name.data(), r.name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_double(insert, 3, r.value);
    sqlite3_bind_blob64(insert, 4, r.data.data(), r.data.size(), SQLITE_TRANSIENT);
    raw_run(insert);
  }
  raw_run(commit);
}

void insert_layer_rows(Connection& c) {
  auto tx = must(c.begin(TxMode::immediate));
  must(c.exec("DELETE FROM t_layer"));
  for (const auto& r : records) must(c.exec(insert_layer_sql, r.id, r.name, r.value, r.data));
  must(tx.commit());
}

std::int64_t select_raw_rows(sqlite3_stmt* begin, sqlite3_stmt* select, sqlite3_stmt* commit) {
  std::int64_t sum = 0;
  raw_run(begin);
  for (const auto& r : records) sum += raw_point_select(select, r.id);
  raw_run(commit);
  return sum;
}

std::int64_t select_layer_rows(Connection& c) {
  std::int64_t sum = 0;
  auto tx = must(c.begin());
  for (const auto& r : records) {
    auto row = must(c.query_one<std::int64_t, std::string, double, Blob>(select_layer_sql, r.id));
    const auto& [id, name, value, blob] = *row;
    sum += digest(id, name, value, blob);
  }
  must(tx.commit());
  return sum;
}

}  // namespace

int main() {
  const std::filesystem::path dir = sorvane::bench::make_bench_folder("sorvane-bench-db");
  if (dir.empty()) fail("cannot make a folder for the benchmark files");
  std::string file = (dir / "bench.db").string();

  for (int i = 0; i < rows; ++i) {
    Blob data(32);
    for (std::size_t b = 0; b < data.size(); ++b) data[b] = static_cast<std::uint8_t>(i + b);
    records.push_back({i + 1, "record name " + std::to_string(i), i * 0.5, std::move(data)});
  }

  auto layer = must(Connection::open({.path = file}));
  layer->run_blocking([](Connection& c) {
    must(c.execute(
        "CREATE TABLE t_raw (id INTEGER PRIMARY KEY, name TEXT, value REAL, data BLOB);"
        "CREATE TABLE t_layer (id INTEGER PRIMARY KEY, name TEXT, value REAL, data BLOB);"));
    insert_layer_rows(c);
    must(c.execute("INSERT INTO t_raw SELECT * FROM t_layer"));
  });
  check(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), "open");
  check(sqlite3_exec(raw,
                     "PRAGMA cache_size = -2000; PRAGMA synchronous = FULL; PRAGMA mmap_size = 0;"
                     "PRAGMA wal_autocheckpoint = 1000; PRAGMA temp_store = DEFAULT;",
                     nullptr, nullptr, nullptr),
        "pragmas");

  Paired point;
  {
    sorvane::async::Runtime rt;
    sorvane::db::Pool pool(rt.blocking(), {.open = {.path = file}, .max_connections = 1});
    sqlite3_stmt* select = raw_prepare(select_raw_sql);
    point = sorvane::async::run_test(rt, [&] { return point_selects(pool, select); });
    sqlite3_finalize(select);
  }

  sqlite3_stmt* begin_write = raw_prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* begin_read = raw_prepare("BEGIN");
  sqlite3_stmt* commit = raw_prepare("COMMIT");
  sqlite3_stmt* clear = raw_prepare("DELETE FROM t_raw");
  sqlite3_stmt* insert = raw_prepare(insert_raw_sql);
  sqlite3_stmt* select = raw_prepare(select_raw_sql);
  auto inserts = alternate(
      rows, [&](int) { insert_raw_rows(begin_write, clear, insert, commit); },
      [&](int) { layer->run_blocking(insert_layer_rows); });
  std::int64_t sum = 0;
  auto selects = alternate(
      rows, [&](int) { sum += select_raw_rows(begin_read, select, commit); },
      [&](int) { sum -= layer->run_blocking(select_layer_rows); });
  if (sum != 0) fail("the two sides read different data");
  for (auto* stmt : {begin_write, begin_read, commit, clear, insert, select}) sqlite3_finalize(stmt);

  point.print("point select", "us");
  inserts.print("insert", "us/row");
  selects.print("select", "us/row");

  sqlite3_close_v2(raw);
  layer.reset();
  std::filesystem::remove_all(dir);
  return 0;
}

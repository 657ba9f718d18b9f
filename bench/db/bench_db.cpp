// Insert and select throughput through the database layer against the same
// work done with plain sqlite3 calls, on the same file in the same run. The
// ratio layer/raw is printed at the end.
//
// Both sides run on the connection's own thread, in alternating blocks, and
// are timed there in processor time, so the ratio shows what the layer adds
// per statement rather than where the scheduler put a thread or what else
// the machine was doing. The round trip to that thread is
// measured on its own.
//
// The file lives in SORVANE_BENCH_DIR, else /dev/shm when it exists (so
// fsync does not drown the difference), else the temporary directory.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/db/connection.hpp"

namespace {

using sorvane::db::Blob;
using sorvane::db::Connection;
using sorvane::db::TxMode;

constexpr int rows_per_iteration = 1000;

struct Record {
  std::int64_t id;
  std::string name;
  double value;
  Blob data;
};

std::vector<Record> records;
std::unique_ptr<Connection> layer;
sqlite3* raw = nullptr;

const char* insert_layer_sql = "INSERT INTO t_layer (id, name, value, data) VALUES (?1, ?2, ?3, ?4)";
const char* insert_raw_sql = "INSERT INTO t_raw (id, name, value, data) VALUES (?1, ?2, ?3, ?4)";
const char* select_layer_sql = "SELECT id, name, value, data FROM t_layer WHERE id = ?1";
const char* select_raw_sql = "SELECT id, name, value, data FROM t_raw WHERE id = ?1";

void check(int result, const char* what) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(raw));
    std::exit(1);
  }
}

template <class T>
T must(sorvane::db::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "layer: %s\n", result.error().to_string().c_str());
    std::exit(1);
  }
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

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `f` on the connection's thread and gives the processor time it took
// there (the machine is shared; wall time would also count other loads).
template <class F>
double timed_on_thread(F&& f) {
  return layer->run_blocking([&](Connection&) {
    double start = thread_seconds();
    f();
    return thread_seconds() - start;
  });
}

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

void insert_layer_rows() {
  Connection& c = *layer;
  auto tx = must(c.begin(TxMode::immediate));
  must(c.exec("DELETE FROM t_layer"));
  for (const auto& r : records) must(c.exec(insert_layer_sql, r.id, r.name, r.value, r.data));
  must(tx.commit());
}

std::int64_t select_raw_rows(sqlite3_stmt* begin, sqlite3_stmt* select, sqlite3_stmt* commit) {
  std::int64_t sum = 0;
  raw_run(begin);
  for (const auto& r : records) {
    sqlite3_bind_int64(select, 1, r.id);
    check(sqlite3_step(select), select_raw_sql);
    std::int64_t id = sqlite3_column_int64(select, 0);
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
    double value = sqlite3_column_double(select, 2);
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 3));
    Blob blob(data, data + sqlite3_column_bytes(select, 3));
    sum += id + static_cast<std::int64_t>(name.size() + blob.size()) + static_cast<std::int64_t>(value);
    sqlite3_reset(select);
  }
  raw_run(commit);
  return sum;
}

std::int64_t select_layer_rows() {
  Connection& c = *layer;
  std::int64_t sum = 0;
  auto tx = must(c.begin());
  for (const auto& r : records) {
    auto row = must(c.query_one<std::int64_t, std::string, double, Blob>(select_layer_sql, r.id));
    const auto& [id, name, value, blob] = *row;
    sum += id + static_cast<std::int64_t>(name.size() + blob.size()) + static_cast<std::int64_t>(value);
  }
  must(tx.commit());
  return sum;
}

// Processor time spent by each side, summed over blocks that alternate
// between them, so both meet the same disturbances.
struct Paired {
  double raw = 0;
  double layer = 0;

  template <class Raw, class Layer>
  void run(bool raw_first, Raw&& raw_block, Layer&& layer_block) {
    if (raw_first) {
      raw += timed_on_thread(raw_block);
      layer += timed_on_thread(layer_block);
    } else {
      layer += timed_on_thread(layer_block);
      raw += timed_on_thread(raw_block);
    }
  }

  void report(benchmark::State& state, double& ratio) const {
    double rows = static_cast<double>(state.iterations()) * rows_per_iteration;
    state.counters["raw_rows_per_s"] = rows / raw;
    state.counters["layer_rows_per_s"] = rows / layer;
    state.counters["layer_over_raw"] = raw / layer;
    ratio = raw / layer;
  }
};

double insert_ratio = 0;
double select_ratio = 0;

void BM_insert(benchmark::State& state) {
  sqlite3_stmt* begin = raw_prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = raw_prepare("COMMIT");
  sqlite3_stmt* clear = raw_prepare("DELETE FROM t_raw");
  sqlite3_stmt* insert = raw_prepare(insert_raw_sql);
  Paired spent;
  bool raw_first = true;
  for (auto _ : state) {
    spent.run(
        raw_first, [&] { insert_raw_rows(begin, clear, insert, commit); }, insert_layer_rows);
    raw_first = !raw_first;
  }
  for (auto* stmt : {begin, commit, clear, insert}) sqlite3_finalize(stmt);
  spent.report(state, insert_ratio);
}

void BM_select(benchmark::State& state) {
  sqlite3_stmt* begin = raw_prepare("BEGIN");
  sqlite3_stmt* commit = raw_prepare("COMMIT");
  sqlite3_stmt* select = raw_prepare(select_raw_sql);
  Paired spent;
  bool raw_first = true;
  std::int64_t sum = 0;
  for (auto _ : state) {
    spent.run(
        raw_first, [&] { sum += select_raw_rows(begin, select, commit); }, [&] { sum -= select_layer_rows(); });
    raw_first = !raw_first;
  }
  if (sum != 0) {
    std::fprintf(stderr, "the two sides read different data\n");
    std::exit(1);
  }
  for (auto* stmt : {begin, commit, select}) sqlite3_finalize(stmt);
  spent.report(state, select_ratio);
}

// One empty job to the connection's thread and back.
void BM_round_trip(benchmark::State& state) {
  for (auto _ : state) layer->run_blocking([](Connection&) {});
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_insert)->MinTime(2);
BENCHMARK(BM_select)->MinTime(2);
BENCHMARK(BM_round_trip)->UseRealTime();

std::filesystem::path bench_dir() {
  if (const char* dir = std::getenv("SORVANE_BENCH_DIR")) return dir;
  if (std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (bench_dir() / "sorvane-bench-db-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path dir = pattern;
  std::string file = (dir / "bench.db").string();

  for (int i = 0; i < rows_per_iteration; ++i) {
    Blob data(32);
    for (std::size_t b = 0; b < data.size(); ++b) data[b] = static_cast<std::uint8_t>(i + b);
    records.push_back({i + 1, "record name " + std::to_string(i), i * 0.5, std::move(data)});
  }

  layer = must(Connection::open({.path = file}));
  layer->run_blocking([](Connection& c) {
    must(
        c.execute("CREATE TABLE t_raw (id INTEGER PRIMARY KEY, name TEXT, value REAL, data BLOB);"
                  "CREATE TABLE t_layer (id INTEGER PRIMARY KEY, name TEXT, value REAL, data BLOB);"));
  });
  check(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), "open");
  check(sqlite3_exec(raw,
                     "PRAGMA cache_size = -2000; PRAGMA synchronous = FULL; PRAGMA mmap_size = 0;"
                     "PRAGMA wal_autocheckpoint = 1000; PRAGMA temp_store = DEFAULT;",
                     nullptr, nullptr, nullptr),
        "pragmas");
  // Both tables hold the rows before anything runs, so the select benchmark
  // also works on its own.
  layer->run_blocking([](Connection& c) {
    insert_layer_rows();
    must(c.execute("INSERT INTO t_raw SELECT * FROM t_layer"));
  });

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Rows per second through the layer over rows per second with plain calls.
  if (insert_ratio > 0) std::printf("insert throughput: layer/raw = %.2f\n", insert_ratio);
  if (select_ratio > 0) std::printf("select throughput: layer/raw = %.2f\n", select_ratio);

  sqlite3_close_v2(raw);
  layer.reset();
  std::filesystem::remove_all(dir);
  return 0;
}

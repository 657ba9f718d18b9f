// The assembly's costs, measured in one run:
//
// - first sign-in: from the sign-in event to the completion log, a new
//   account against the service double on loopback; prints the median in
//   milliseconds (target at most 250 ms);
// - repeat sign-in: the same after a sign-out, with the account's database
//   already in place (target at most 100 ms);
// - schema: the feature tables' scripts run statement by statement on a new
//   database through the pool, against one raw sqlite3_exec of the same
//   statements on a connection with the same settings; prints our time over
//   the reference's, the median of the per-round ratios (target at most
//   1.43, i.e. at least 0.7 of the reference's speed).
//
// Database files, the accounts' folders included, live in SORVANE_BENCH_DIR,
// else /dev/shm, else the temporary directory: on a loaded disk the syncs of
// the many small commits would drown what is measured. A benchmark that
// cannot run exits non-zero.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/bench_folder.hpp"
#include "app/assembly/schema.hpp"
#include "app/assembly/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/text/base64.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "../support/stats.hpp"

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kSchemaRounds = 31;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_assembly cannot run: %s\n", what.c_str());
  std::exit(1);
}

using ::sorvane::bench::median;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void script(test::FakeService& service, std::string_view method, std::string_view reply) {
  if (auto done = service.script(method, reply); !done) fail("scripting " + std::string(method) + ": " + done.error());
}

void sign_ins(test::FakeService& service) {
  const std::string dek = R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x05')) +
                          R"(","dekVersion":1}})";
  std::vector<double> first, repeat;
  for (int r = 0; r <= kRounds; ++r) {
    if (auto reset = service.reset(); !reset) fail("resetting the double: " + reset.error());
    script(service, "sorvane.v1.EncryptionService/GetMyDek", dek);
    script(service, "sorvane.v1.UserService/GetPreferences",
           R"({"message":{"preferences":{"timeZone":"Asia/Shanghai","focusAppLimit":4,"afkThresholdSeconds":30}}})");
    script(service, "sorvane.v1.UserService/ListAppSettings",
           R"({"message":{"blacklistIntervals":[{"bundleId":"a.exe","hiddenFrom":"2024-01-01T00:00:00Z",)"
           R"("hiddenUntil":"2024-01-02T00:00:00Z"}]}})");
    assembly::testing::World w(service.base_url());
    auto event = w.sign_in();
    auto start = Clock::now();
    if (!w.attempt(event)) fail("a first sign-in did not assemble");
    const double a = ms_since(start);
    w.run(w.sign_out());
    event = w.sign_in();
    start = Clock::now();
    if (!w.attempt(event)) fail("a repeat sign-in did not assemble");
    const double b = ms_since(start);
    if (r == 0) continue;  // warm-up
    first.push_back(a);
    repeat.push_back(b);
  }
  std::printf("first sign-in    %.1f ms  (target at most 250 ms)\n", median(first));
  std::printf("repeat sign-in   %.1f ms  (target at most 100 ms)\n", median(repeat));
}

std::vector<std::string> all_statements() {
  std::vector<std::string> out;
  for (auto list : {assembly::pixelart_statements(), assembly::local_user_store_statements(),
                    assembly::activity_tag_statements(), assembly::notes_statements(), assembly::toolbox_statements()}) {
    out.insert(out.end(), list.begin(), list.end());
  }
  for (const auto& script : assembly::calendar_scripts()) out.insert(out.end(), script.begin(), script.end());
  return out;
}

void schema(const std::filesystem::path& folder) {
  const std::vector<std::string> statements = all_statements();
  std::string raw;
  for (const std::string& s : statements) raw += s + (s.ends_with(';') ? "\n" : ";\n");
  async::Runtime rt({.workers = 2});
  int n = 0;
  auto fresh = [&] {
    auto path = folder / ("schema-" + std::to_string(n++) + ".db");
    return path;
  };
  auto ours = [&] {
    const auto path = fresh();
    return async::run_test(rt, [&]() -> asio::awaitable<double> {
      db::Pool pool(rt.blocking(), {.open = {.path = path.string()}, .max_connections = 1});
      // The connection is opened before the clock starts, as on the other side.
      auto opened = co_await pool.run([](db::Connection& c) { return c.execute("SELECT 1"); });
      if (!opened) fail("opening " + path.string() + ": " + opened.error().to_string());
      const auto start = Clock::now();
      auto done = co_await assembly::run_statements(pool, statements);
      const double t = ms_since(start);
      if (!done) fail("the scripts failed: " + done.error().to_string());
      (void)co_await pool.close(5s);
      co_return t;
    });
  };
  auto reference = [&] {
    const auto path = fresh();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("opening " + path.string());
    sqlite3_exec(db,
                 "PRAGMA page_size = 4096; PRAGMA cache_size = -2000; PRAGMA journal_mode = WAL;"
                 "PRAGMA wal_autocheckpoint = 1000; PRAGMA synchronous = FULL; PRAGMA foreign_keys = OFF;",
                 nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    char* error = nullptr;
    if (sqlite3_exec(db, raw.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      fail(std::string("the raw scripts failed: ") + (error ? error : "?"));
    }
    const double t = ms_since(start);
    sqlite3_close(db);
    return t;
  };
  std::vector<double> ratios, os, ps;
  for (int r = 0; r <= kSchemaRounds; ++r) {
    double o = 0, p = 0;
    if (r % 2 == 0) {
      o = ours();
      p = reference();
    } else {
      p = reference();
      o = ours();
    }
    if (r == 0) continue;
    ratios.push_back(o / p);
    os.push_back(o);
    ps.push_back(p);
  }
  std::printf("schema           ours/reference = %.2f  (target at most 1.43; ours %.2f ms, reference %.2f ms)\n",
              median(ratios), median(os), median(ps));
}

}  // namespace

int main() {
  // The accounts' folders are temporary folders: put them beside the others.
  ::setenv("TMPDIR", bench::bench_files_root().c_str(), 1);
  const auto folder = bench::make_bench_folder("bench-assembly");
  if (folder.empty()) fail("no folder for the database files");
  auto service = test::FakeService::start();
  if (!service) fail("the service double did not start: " + service.error());
  schema(folder);
  sign_ins(*service);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}

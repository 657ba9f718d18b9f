// Day roll-ups and the focus read commands on a year of records, against a
// naive per-day GROUP BY over the same file in the same run:
//
// - full roll-up: the first refresh (merging overlaps, cutting at midnight,
//   keeping devices' first and last times) over the GROUP BY's time;
// - incremental: one new record, then a refresh and every application's
//   total, over the GROUP BY's time;
// - command latency, p50 and p99 of the command bodies, and the p50 over
//   the GROUP BY's time.
//
// SORVANE_BENCH_RECORDS_ROWS sets the row count (500,000 by default); the
// file lives where bench_files_root() says.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../support/focus_db.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/commands/usage_summary.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "feature/records/db/known_apps.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/json/text.hpp"

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_records cannot run: %s\n", what.c_str());
  return 1;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

const char* kDevices[] = {"aaaaaaaa-0000-4000-8000-000000000001", "bbbbbbbb-0000-4000-8000-000000000002",
                          "cccccccc-0000-4000-8000-000000000003"};
constexpr std::int64_t kStart = 1'704'067'200'000;  // 2024-01-01T00:00:00Z

}  // namespace

int main() {
  const char* env = std::getenv("SORVANE_BENCH_RECORDS_ROWS");
  const long rows = env ? std::atol(env) : 500'000;
  if (rows <= 0) return fail("SORVANE_BENCH_RECORDS_ROWS must be positive");
  async::Runtime rt;

  auto opened = bench::open_focus_bench_db(rt, "bench-records");
  if (!opened) return fail(opened.error());
  db::Pool& pool = opened->pool;
  auto& conn = *opened->side;

  // A year of overlapping spans on three devices over forty applications,
  // written through the triggers; the roll-up queue is emptied afterwards
  // so the first refresh below rebuilds everything.
  std::mt19937_64 rng(7);
  auto seeded = conn.run_blocking([&](db::Connection& c) -> db::Result<void> {
    auto tx = SORVANE_TRY(c.begin(db::TxMode::immediate));
    for (int a = 0; a < 40; ++a) {
      SORVANE_TRY(c.exec("INSERT INTO app_meta VALUES (?1, ?1, 't')", "app" + std::to_string(a) + ".exe"));
    }
    const std::int64_t step = 365LL * 86'400'000 / rows;
    for (long i = 0; i < rows; ++i) {
      const std::int64_t start = kStart + i * step + static_cast<std::int64_t>(rng() % 60'000);
      const std::int64_t length = 10'000 + static_cast<std::int64_t>(rng() % (20 * 60'000 - 10'000));
      char id[40];
      std::snprintf(id, sizeof id, "01900000-0000-7000-8000-%012lx", static_cast<unsigned long>(i));
      SORVANE_TRY(c.exec(
          "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, "
          "duration_seconds, duration_ms, window_title_ciphertext, window_title_nonce, document_name_ciphertext, "
          "document_name_nonce, dek_version, local_dirty, created_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, x'00', "
          "x'00', x'00', x'00', 1, 0, ?4)",
          std::string_view(id), kDevices[rng() % 3], "app" + std::to_string(rng() % 40) + ".exe",
          records::format_utc_ms_text(start), records::format_utc_ms_text(start + length), length / 1000, length));
    }
    return tx.commit();
  });
  if (!seeded) return fail(seeded.error().to_string());
  auto reset = conn.run_blocking([](db::Connection& c) {
    return c.execute(
        "DELETE FROM app_usage_day_dirty; INSERT INTO app_usage_day_dirty SELECT substr(MIN(started_at), 1, 10), "
        "date(substr(MAX(started_at), 1, 10), '+2 days') FROM app_usages");
  });
  if (!reset) return fail(reset.error().to_string());
  auto clock = std::make_shared<async::ManualClock>(async::ManualClock::default_start,
                                                    async::Clock::WallTime(std::chrono::milliseconds(kStart + 366LL * 86'400'000)));

  auto group_by = [&]() -> double {
    const auto t = Clock::now();
    auto r = conn.run_blocking([](db::Connection& c) {
      return c.query_all<std::string, std::string, std::int64_t>(
          "SELECT substr(started_at,1,10), bundle_id, SUM(duration_ms) FROM app_usages GROUP BY 1,2");
    });
    if (!r) std::fprintf(stderr, "group by failed: %s\n", r.error().to_string().c_str());
    return since(t);
  };
  std::vector<double> naive;
  for (int i = 0; i < 5; ++i) naive.push_back(group_by());
  const double naive_s = percentile(naive, 0.5);

  const auto full_start = Clock::now();
  async::run_test(rt, [&]() -> asio::awaitable<int> {
    co_await records::refresh_day_rollups(pool, clock);
    co_return 0;
  });
  const double full_s = since(full_start);
  auto left = conn.run_blocking([](db::Connection& c) { return c.query_one<std::int64_t>("SELECT COUNT(*) FROM app_usage_day_dirty"); });
  if (!left || (*left && std::get<0>(std::tuple(**left)) != 0)) return fail("the first refresh left queued days");

  std::vector<double> incremental;
  for (int i = 0; i < 15; ++i) {
    const std::int64_t start = kStart + 300LL * 86'400'000 + i * 1000;
    auto added = conn.run_blocking([&](db::Connection& c) {
      return c.exec(
          "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, "
          "duration_seconds, duration_ms, window_title_ciphertext, window_title_nonce, document_name_ciphertext, "
          "document_name_nonce, dek_version, local_dirty, created_at) VALUES (?1, ?1, ?2, 'app1.exe', ?3, ?4, 1, 1000, "
          "x'00', x'00', x'00', x'00', 1, 1, ?3)",
          "01900000-0000-7000-9000-" + std::string(10, '0') + (i < 10 ? "0" : "") + std::to_string(i), kDevices[0], records::format_utc_ms_text(start),
          records::format_utc_ms_text(start + 1000));
    });
    if (!added) return fail(added.error().to_string());
    const auto t = Clock::now();
    auto apps = async::run_test(rt, records::query_known_apps(pool, focus::HiddenIntervals{}, clock));
    incremental.push_back(since(t));
    if (!apps || apps->size() != 40) return fail("known apps did not answer the forty applications");
  }
  const double incremental_s = percentile(incremental, 0.5);
  std::printf("rows %ld\n", rows);
  std::printf("full roll-up   ours/group-by = %.2f  (ours %.1f ms, group-by %.1f ms; target <= 4)\n",
              full_s / naive_s, full_s * 1e3, naive_s * 1e3);
  std::printf("incremental    ours/group-by = %.4f  (ours %.2f ms median, group-by %.1f ms; target <= 0.05)\n",
              incremental_s / naive_s, incremental_s * 1e3, naive_s * 1e3);

  // Command latency, through the command bodies the command table calls.
  auto source = std::make_shared<focus::commands::FixedContextSource>(std::make_shared<const focus::commands::FocusCommandContext>(
      focus::commands::FocusCommandContext{pool, "u", kDevices[0], 480, {}, clock, nullptr}));
  auto latency = [&](const char* what, double limit_ms, auto call) {
    std::vector<double> times;
    for (int i = 0; i < 60; ++i) {
      const auto t = Clock::now();
      if (!call()) {
        std::fprintf(stderr, "%s failed\n", what);
        return false;
      }
      times.push_back(since(t) * 1e3);
    }
    std::printf("%-34s p50 %.2f ms  p99 %.2f ms  (target p99 <= %.0f ms)  p50/group-by = %.4f\n", what,
                percentile(times, 0.5), percentile(times, 0.99), limit_ms, percentile(times, 0.5) / (naive_s * 1e3));
    return true;
  };
  using focus::commands::DateRangeArgs;
  bool ok = true;
  ok &= latency("focus_get_blocks_range 1 day", 20, [&] {
    return bool(async::run_test(rt, focus::commands::focus_get_blocks_range(source, DateRangeArgs{"2024-06-01", "2024-06-01", 480, {}})));
  });
  ok &= latency("focus_get_blocks_range 31 days", 150, [&] {
    return bool(async::run_test(rt, focus::commands::focus_get_blocks_range(source, DateRangeArgs{"2024-06-01", "2024-07-01", 480, {}})));
  });
  ok &= latency("focus_get_usage_summary 7 days hourly", 150, [&] {
    std::vector<focus::commands::VisualBucketWindow> w;
    const std::int64_t s = kStart + 152LL * 86'400'000;
    for (int h = 0; h < 24; ++h) {
      char key[16];
      std::snprintf(key, sizeof key, "2024-06-01 %02d", h);
      w.push_back({key, s + h * 7 * 3'600'000LL, s + (h + 1) * 7 * 3'600'000LL});
    }
    auto r = async::run_test(rt, focus::commands::focus_get_usage_summary(
                                     source, {"2024-06-01", "2024-06-07", "hour", 480, {}, w, {"app1.exe"}}));
    if (!r) std::fprintf(stderr, "%s\n", json::to_text(r.error()).c_str());
    return bool(r);
  });
  ok &= latency("focus_dates_with_data 93 days", 150, [&] {
    return bool(async::run_test(rt, focus::commands::focus_dates_with_data(source, DateRangeArgs{"2024-03-01", "2024-06-02", 480, {}})));
  });
  ok &= latency("focus_list_record_devices", 150, [&] {
    return bool(async::run_test(rt, focus::commands::focus_list_record_devices(source)));
  });
  opened->close(rt);
  return ok ? 0 : 1;
}

// The preference reads against plain sqlite3 on the same file, in the same
// run, in alternating blocks (as bench/db measures); each line prints our
// time over the reference's (the median of the per-block ratios).
//
// - load: load_local_user_preferences of a row with an 8-entry whitelist,
//   on the connection's thread, against stepping a prepared
//   "SELECT * FROM local_user_preferences" and reading its columns there;
//   target at most 2 (half the plain throughput). The same load awaited
//   from a task through the pool is printed apart, as a round trip.
// - the hot readers of the preferences cache (the record, one application's
//   setting, whether an application is on the whitelist with 200 groups of
//   1000 members), awaited from a task, against that plain select awaited
//   through the pool's round trip; target at most 0.05 (20 times faster).

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "../support/bench_folder.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/preferences/cache.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "platform/shell/shell.hpp"
#include "../support/stats.hpp"

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 200;
constexpr int kRounds = 41;

sqlite3* raw = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_user cannot run: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(db::Result<T> r) {
  if (!r) fail("layer: " + r.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

using ::sorvane::bench::median;

struct Paired {
  std::vector<double> ours;
  std::vector<double> ref;
  double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / ref[i]);
    return median(r);
  }
  void print(const char* what, double target) const {
    std::printf("%-28s ours/ref = %.3f (target <= %.2f)  ours %.3f us, ref %.3f us\n", what, ratio(), target,
                median(ours) * 1e6, median(ref) * 1e6);
  }
};

// Blocks of `ref()` and `ours()`, alternating which goes first.
template <class Ref, class Ours>
asio::awaitable<Paired> alternate(Ref ref, Ours ours) {
  Paired out;
  for (int r = 0; r <= kRounds; ++r) {
    double t[2] = {};
    for (int side = 0; side < 2; ++side) {
      const bool ref_side = (side == 0) == (r % 2 == 0);
      const auto start = Clock::now();
      if (ref_side) {
        co_await ref();
      } else {
        co_await ours();
      }
      t[ref_side ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count() / kBlock;
    }
    if (r == 0) continue;
    out.ref.push_back(t[0]);
    out.ours.push_back(t[1]);
  }
  co_return out;
}

// The plain select of the preferences row, its columns read as the layer reads them.
std::size_t raw_select(sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_ROW) fail(sqlite3_errmsg(raw));
  std::size_t sum = 0;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    if (sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
      std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      sum += text.size();
    } else {
      sum += static_cast<std::size_t>(sqlite3_column_int64(stmt, i));
    }
  }
  sqlite3_reset(stmt);
  return sum;
}

struct NoEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

}  // namespace

int main() {
  const std::filesystem::path dir = bench::make_bench_folder("sorvane-bench-user");
  if (dir.empty()) fail("no folder under " + bench::bench_files_root().string());
  const std::string file = (dir / "data.db").string();

  user::UserPreferences prefs;
  for (int i = 0; i < 8; ++i) prefs.focus_app_whitelist.push_back("focus-app-" + std::to_string(i) + ".exe");
  prefs.focus_app_limit = 8;
  auto layer = must(db::Connection::open({.path = file}));
  layer->run_blocking([&](db::Connection& c) {
    must(user::rows::install_local_user_tables(c));
    must(user::rows::upsert_local_user_preferences(c, prefs, false));
  });
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) fail("open");
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v3(raw, "SELECT * FROM local_user_preferences WHERE singleton=1", -1, SQLITE_PREPARE_PERSISTENT,
                         &select, nullptr) != SQLITE_OK) {
    fail(sqlite3_errmsg(raw));
  }

  async::Runtime runtime({.workers = 2, .blocking_threads = 2});
  db::Pool pool(runtime.blocking(), {.open = {.path = file}, .max_connections = 1});

  // 1. The load on the connection's thread.
  std::size_t sink = 0;
  auto load = async::run_test(runtime, [&]() {
    return alternate(
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kBlock; ++i) sink += raw_select(select);
          co_return;
        },
        [&]() -> asio::awaitable<void> {
          layer->run_blocking([&](db::Connection& c) {
            for (int i = 0; i < kBlock; ++i) sink += must(user::rows::load_local_user_preferences(c))->focus_app_limit;
          });
          co_return;
        });
  });
  load.print("load_local_user_preferences", 2.0);
  const auto trip = async::run_test(runtime, [&]() -> asio::awaitable<double> {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      auto got = co_await user::on_db(pool, [](db::Connection& c) { return user::rows::load_local_user_preferences(c); });
      sink += must(std::move(got))->focus_app_limit;
    }
    co_return std::chrono::duration<double>(Clock::now() - start).count() / kBlock;
  });
  std::printf("%-28s %.3f us through the pool (round trip included)\n", "load, awaited from a task", trip * 1e6);

  // 2. The hot readers.
  NoEvents events;
  platform::Shell app(events, runtime.executor());
  session::AuthLifecycleWord word;
  session::AuthSessionLeaseRegistry registry(word);
  const std::uint64_t t = registry.begin_session_transition();
  auto write = registry.begin_identity_write(t);
  registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch);
  auto lease = registry.publish_runtime_lease(app, write->auth_epoch, "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293");
  if (!lease) fail(lease.error());
  user::PreferencesCache cache;
  user::AppIdentityGroups groups;
  for (int g = 0; g < 200; ++g) {
    user::AppIdentityGroup group{"id-" + std::to_string(g), "G", "", {}};
    for (int m = 0; m < 5; ++m) group.member_bundle_ids.push_back("app-" + std::to_string(g) + "-" + std::to_string(m) + ".exe");
    group.primary_bundle_id = group.member_bundle_ids[0];
    groups.push_back(std::move(group));
  }
  user::AppSettingsMap settings;
  for (int i = 0; i < 500; ++i) settings.emplace("setting-" + std::to_string(i) + ".exe", user::LocalAppSetting{});
  async::run_test(runtime, [&]() -> asio::awaitable<void> {
    co_await cache.publish_preferences_cache(prefs, {}, settings, lease->commit_gate);
    lease->commit_gate.run_if_current([&] { cache.cache_app_groups(groups); });
  });

  auto reference = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kBlock; ++i) {
      sink += must(co_await user::on_db(pool, [&](db::Connection&) { return db::Result<std::size_t>(raw_select(select)); }));
    }
  };
  struct Reader {
    const char* name;
    std::function<asio::awaitable<void>()> run;
  };
  const Reader readers[] = {
      {"cached_user_preferences",
       [&]() -> asio::awaitable<void> {
         for (int i = 0; i < kBlock; ++i) sink += (co_await cache.cached_user_preferences()).focus_app_limit;
       }},
      {"get_cached_app_setting",
       [&]() -> asio::awaitable<void> {
         for (int i = 0; i < kBlock; ++i) sink += (co_await cache.get_cached_app_setting("Setting-250.EXE")).allow_screenshot;
       }},
      {"is_focus_app_whitelisted",
       [&]() -> asio::awaitable<void> {
         for (int i = 0; i < kBlock; ++i) sink += co_await cache.is_focus_app_whitelisted("app-199-4.exe");
       }},
  };
  for (const Reader& r : readers) {
    auto paired = async::run_test(runtime, [&]() { return alternate(reference, r.run); });
    paired.print(r.name, 0.05);
  }

  sqlite3_finalize(select);
  sqlite3_close(raw);
  layer.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return sink == 0 ? 1 : 0;
}

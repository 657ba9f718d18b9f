// The lifecycle's costs against the plain ways of doing the same, measured in
// the same run in alternating blocks; each line prints our time over the
// reference's (the median of the per-block ratios), with its target:
//
// - supervised job: a job that returns at once, started under the supervisor
//   and awaited, against a plain spawn and join (at most 1.3);
// - mailbox relay: commands through the long-lived channel, the relay and a
//   run's private queue, against one bare channel (at most 2.0, i.e. at
//   least half the throughput);
// - teardown: one account teardown over 30 session tasks and 40 registered
//   reset rows; prints its 99th percentile in milliseconds (at most 20 ms);
// - drafts: drafts saved by the drain, one transaction each, through the
//   database layer, against the same inserts made with plain sqlite3 calls
//   (at most 1.25, i.e. at least 0.8 of the throughput).
//
// The database file lives in SORVANE_BENCH_DIR, else /dev/shm when it exists
// (so fsync does not drown the difference), else the temporary directory.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/bench_folder.hpp"
#include "app/draft_persistence/draft_persistence.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/mod/lease_registry.hpp"
#include "app/supervise/mailbox.hpp"
#include "app/supervise/supervisor.hpp"
#include "app/teardown/reset_rows.hpp"
#include "app/teardown/teardown.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/json/value.hpp"
#include "platform/shell/shell.hpp"
#include "../support/stats.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace sorvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 31;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_supervise cannot run: %s\n", what.c_str());
  std::exit(1);
}

using ::sorvane::bench::median;

// Alternates the two sides `kRounds` times after a warm-up and prints the
// median of the per-round ratios.
template <class Ours, class Reference>
void compare(const char* what, double target, Ours&& ours, Reference&& reference) {
  std::vector<double> ratios, os, ps;
  for (int r = 0; r <= kRounds; ++r) {
    auto time = [](auto& f) {
      auto start = Clock::now();
      f();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double o = 0;
    double p = 0;
    if (r % 2 == 0) {
      o = time(ours);
      p = time(reference);
    } else {
      p = time(reference);
      o = time(ours);
    }
    if (r > 0) {
      ratios.push_back(o / p);
      os.push_back(o);
      ps.push_back(p);
    }
  }
  std::printf("%-16s ours/reference = %.2f  (target at most %.2f; ours %.2f ms, reference %.2f ms a round)\n", what,
              median(ratios), target, median(os) * 1e3, median(ps) * 1e3);
}

struct NullEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

// --- supervised job ---------------------------------------------------------

void supervised_job(async::Runtime& rt) {
  constexpr int kJobs = 2000;
  auto clock = std::make_shared<async::SystemClock>();
  compare(
      "supervised job", 1.3,
      [&] {
        async::run_test(rt, [&]() -> awaitable<void> {
          for (int i = 0; i < kJobs; ++i) {
            auto h = supervise::spawn_supervised({rt.executor(), clock, std::nullopt}, "bench.job",
                                                 async::CancellationToken(), supervise::session_policy(false),
                                                 []() -> awaitable<supervise::TaskExit> { co_return supervise::TaskExit::completed(); });
            co_await h.wait();
          }
        });
      },
      [&] {
        async::run_test(rt, [&]() -> awaitable<void> {
          for (int i = 0; i < kJobs; ++i) {
            auto h = async::spawn(rt.executor(), "bench.job",
                                  []() -> awaitable<supervise::TaskExit> { co_return supervise::TaskExit::completed(); });
            (void)co_await h.join();
          }
        });
      });
}

// --- mailbox relay ------------------------------------------------------------

void mailbox_relay(async::Runtime& rt) {
  constexpr int kCommands = 20000;
  // The job reads every command; the sender waits for room like a feature.
  compare(
      "mailbox relay", 2.0,
      [&] {
        async::run_test(rt, [&]() -> awaitable<void> {
          auto channel = async::Channel<int>::create(8);
          auto [mailbox, capacity] = supervise::new_task_mailbox(std::move(channel.receiver), 8);
          long sum = 0;
          auto run = async::spawn(rt.executor(), "run", [&, mailbox = mailbox, capacity = capacity]() {
            return supervise::run_with_mailbox(mailbox, capacity, [&](async::Receiver<int> commands) -> awaitable<void> {
              while (auto c = co_await commands.receive()) sum += *c;
            });
          });
          for (int i = 0; i < kCommands; ++i) co_await channel.sender.send(i);
          { auto done = std::move(channel.sender); }
          co_await run.wait();
        });
      },
      [&] {
        async::run_test(rt, [&]() -> awaitable<void> {
          auto channel = async::Channel<int>::create(8);
          long sum = 0;
          auto run = async::spawn(rt.executor(), "run", [&, rx = std::move(channel.receiver)]() mutable -> awaitable<void> {
            while (auto c = co_await rx.receive()) sum += *c;
          });
          for (int i = 0; i < kCommands; ++i) co_await channel.sender.send(i);
          { auto done = std::move(channel.sender); }
          co_await run.wait();
        });
      });
}

// --- teardown -----------------------------------------------------------------

void teardown_p99(async::Runtime& rt) {
  constexpr int kTasks = 30;
  constexpr int kRuns = 300;
  NullEvents events;
  platform::Shell app(events, rt.executor());
  // Forty rows: the 35 of the features, each emptying a slot of its own, and
  // the five the teardown treats itself.
  struct RowSlot : async::Slot<int> {};
  auto slot = std::make_shared<RowSlot>();
  registry::FeatureRegistry features;
  features.add("rows", [&](registry::Feature& f) {
    for (std::string_view row : teardown::kResetRows) {
      if (teardown::is_builtin_row(teardown::reset_row_number(row))) continue;
      teardown::register_reset(f, row, [slot](registry::TeardownContext&) -> awaitable<void> { co_await slot->clear(); });
    }
  });
  if (!features.register_states(app.states(), {}, 1, 1)) fail("the rows did not register");
  app.states().manage(session::AuthSessionLeaseRegistry(session::AuthLifecycleWord()));
  app.states().manage(focus_pipeline::FocusRuntimeSlot{});
  auto& leases = *app.states().try_get<session::AuthSessionLeaseRegistry>();
  teardown::TeardownEnv env{std::make_shared<async::SystemClock>(), rt.blocking()};

  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    auto write = leases.begin_identity_write(std::nullopt);
    leases.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch);
    auto lease = leases.publish_runtime_lease(app, write->auth_epoch, "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293");
    if (!lease) fail("no lease: " + lease.error());
    for (int t = 0; t < kTasks; ++t) {
      auto token = lease->cancel.child();
      auto h = async::spawn(rt.executor(), "task", [token]() -> awaitable<void> { co_await token.cancelled(); });
      session::register_session_task(*lease->tasks, h, static_cast<std::uint8_t>(30 + t % 10), t % 3 == 0);
    }
    auto start = Clock::now();
    async::run_test(rt, teardown::logout_teardown(app, env));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-16s p99 = %.2f ms  (median %.2f ms; target at most 20 ms)\n", "teardown", ms[ms.size() * 99 / 100],
              ms[ms.size() / 2]);
}

// --- drafts -------------------------------------------------------------------

constexpr std::string_view kTable =
    "CREATE TABLE IF NOT EXISTS app_usages (id TEXT PRIMARY KEY, device_id TEXT NOT NULL, bundle_id TEXT NOT NULL, "
    "started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL, window_title BLOB NOT NULL)";
constexpr std::string_view kInsert =
    "INSERT INTO app_usages (id, device_id, bundle_id, started_at, ended_at, window_title) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6) ON CONFLICT(id) DO NOTHING";

struct Row {
  std::string id;
  std::string bundle_id;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::uint8_t> title;
};

std::int64_t millis(async::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The same insert as the raw side, through the database layer.
class PoolPersistence final : public draft_persistence::DraftPersistence {
 public:
  explicit PoolPersistence(db::Pool pool) : pool_(std::move(pool)) {}
  awaitable<std::expected<draft_persistence::SealedDraftTexts, std::string>> seal_draft_texts(
      std::string_view title, std::string_view) override {
    draft_persistence::SealedDraftTexts sealed;
    sealed.window_title.ciphertext.assign(title.begin(), title.end());
    co_return sealed;
  }
  draft_persistence::DraftRow build_app_usage_row(const ids::Uuid& id, const ids::Uuid&,
                                                  const draft_persistence::FocusDraft& d,
                                                  draft_persistence::SealedDraftTexts sealed,
                                                  async::Clock::WallTime) override {
    return Row{id.to_string(), d.bundle_id, millis(d.start), millis(d.end), std::move(sealed.window_title.ciphertext)};
  }
  awaitable<std::expected<void, draft_persistence::DraftWriteError>> commit_focus_draft(
      const draft_persistence::DraftRow& row, const draft_persistence::FocusDraft&,
      const std::optional<draft_persistence::RewardEvidence>&) override {
    const Row& r = std::any_cast<const Row&>(row);
    auto done = co_await pool_.write([&r](db::Connection& c) -> db::Result<void> {
      auto n = c.exec(kInsert, r.id, std::string("device"), r.bundle_id, r.start, r.end, r.title);
      if (!n) return std::unexpected(std::move(n.error()));
      return {};
    });
    if (!done) co_return std::unexpected(draft_persistence::DraftWriteError{});
    co_return std::expected<void, draft_persistence::DraftWriteError>{};
  }
  draft_persistence::DraftFailureCategory classify_draft_write_error(
      const draft_persistence::DraftWriteError&) override {
    return draft_persistence::DraftFailureCategory::SqliteWrite;
  }

 private:
  db::Pool pool_;
};

struct NoSpool final : draft_persistence::FocusSpool {
  void acknowledge_spooled_draft(const ids::Uuid&) override {}
};

void drafts(async::Runtime& rt) {
  constexpr int kDrafts = 500;
  const std::filesystem::path dir = sorvane::bench::make_bench_folder("sorvane-bench-supervise");
  if (dir.empty()) fail("cannot make a folder for the benchmark files");
  const std::string ours_file = (dir / "ours.db").string();
  const std::string raw_file = (dir / "raw.db").string();

  db::Pool pool(rt.blocking(), {.open = {.path = ours_file}, .max_connections = 1});
  if (!async::run_test(rt, pool.write([](db::Connection& c) { return c.execute(kTable); }))) fail("create table");
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(raw_file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fail("open " + raw_file);
  }
  // The layer's own settings on the raw side too.
  auto pragmas = async::run_test(rt, pool.run([](db::Connection& c) {
    return c.query_all<std::string>("SELECT 'PRAGMA journal_mode=' || journal_mode FROM pragma_journal_mode UNION ALL "
                                    "SELECT 'PRAGMA synchronous=' || synchronous FROM pragma_synchronous");
  }));
  if (!pragmas) fail("read the layer's settings");
  for (const auto& p : *pragmas) sqlite3_exec(raw, p.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(raw, std::string(kTable).c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_prepare_v2(raw, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(raw, std::string(kInsert).c_str(), -1, &insert, nullptr);
  sqlite3_prepare_v2(raw, "COMMIT", -1, &commit, nullptr);
  if (!begin || !insert || !commit) fail("prepare");

  auto persistence = std::make_shared<PoolPersistence>(pool);
  auto spool = std::make_shared<NoSpool>();
  auto clock = std::make_shared<async::SystemClock>();
  session::AuthSessionLeaseRegistry leases{session::AuthLifecycleWord()};
  NullEvents events;
  platform::Shell app(events, rt.executor());
  auto write = leases.begin_identity_write(std::nullopt);
  leases.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch);
  auto lease = leases.publish_runtime_lease(app, write->auth_epoch, "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293");
  if (!lease) fail("no lease");

  std::uint64_t serial = 0;
  auto draft = [&] {
    draft_persistence::FocusDraft d;
    std::array<std::uint8_t, 16> b{};
    const std::uint64_t n = ++serial;
    std::memcpy(b.data(), &n, sizeof n);
    d.id = ids::Uuid(b);
    d.bundle_id = "Code.exe";
    d.window_title = "a window title of some length";
    d.start = clock->wall_now();
    d.end = d.start + 1min;
    return d;
  };
  compare(
      "drafts", 1.25,
      [&] {
        async::run_test(rt, [&]() -> awaitable<void> {
          auto queue = async::Channel<draft_persistence::FocusDraft>::create(100);
          draft_persistence::DrainDeps deps{&app, persistence, spool, [] {}, lease->commit_gate, lease->cancel.child(),
                                            std::make_shared<std::atomic<bool>>(false), ids::Uuid(), clock,
                                            rt.blocking()};
          auto drain = async::spawn(rt.executor(), "drain", [&] { return draft_persistence::run_focus_draft_drain(queue.receiver, deps); });
          for (int i = 0; i < kDrafts; ++i) co_await queue.sender.send(draft());
          { auto done = std::move(queue.sender); }
          co_await drain.wait();
        });
      },
      [&] {
        for (int i = 0; i < kDrafts; ++i) {
          auto d = draft();
          const std::string id = d.id.to_string();
          sqlite3_step(begin);
          sqlite3_reset(begin);
          sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 2, "device", -1, SQLITE_STATIC);
          sqlite3_bind_text(insert, 3, d.bundle_id.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(insert, 4, millis(d.start));
          sqlite3_bind_int64(insert, 5, millis(d.end));
          sqlite3_bind_blob(insert, 6, d.window_title.data(), static_cast<int>(d.window_title.size()), SQLITE_TRANSIENT);
          if (sqlite3_step(insert) != SQLITE_DONE) fail("raw insert");
          sqlite3_reset(insert);
          if (sqlite3_step(commit) != SQLITE_DONE) fail("raw commit");
          sqlite3_reset(commit);
        }
      });
  for (auto* s : {begin, insert, commit}) sqlite3_finalize(s);
  sqlite3_close_v2(raw);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main() {
  async::Runtime rt(async::Runtime::Options{.workers = 2, .blocking_threads = 2});
  supervised_job(rt);
  mailbox_relay(rt);
  teardown_p99(rt);
  drafts(rt);
  return 0;
}

#include "feature/focus/commands/context.hpp"

#include <gtest/gtest.h>

#include "app/assembly/slots.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/commands/usage_summary.hpp"
#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "feature/user/preferences/cache.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/task.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;

const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";

std::int64_t ms(std::string_view t) { return *records::parse_utc_ms_text(t); }

// Tells the test when a command reads the wall time, that is from inside its
// body.
class SignallingClock final : public async::Clock {
 public:
  Instant now() const override { return system_.now(); }
  WallTime wall_now() const override {
    read->notify_one();
    return system_.wall_now();
  }
  boost::asio::awaitable<void> sleep_until(Instant deadline) override { return system_.sleep_until(deadline); }
  std::shared_ptr<async::Notify> read = std::make_shared<async::Notify>();

 private:
  async::SystemClock system_;
};

struct NoEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

// A signed-in account as the commands see it: the focus slot that sign-in
// fills and the process's preferences cache with a session's commit gate.
class SignedInSource : public ::testing::Test {
 protected:
  template <class F>
  auto run(F make) {
    return async::run_test(f.runtime(), std::move(make));
  }
  void SetUp() override {
    ASSERT_TRUE(f.open());
    const std::uint64_t t = registry.begin_session_transition();
    auto write = registry.begin_identity_write(t);
    ASSERT_TRUE(write);
    ASSERT_TRUE(registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
    auto published = registry.publish_runtime_lease(app, write->auth_epoch, "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293");
    ASSERT_TRUE(published);
    lease.emplace(std::move(*published));
    source->bind_slot(slot);
    source->bind_preferences(cache);
    run([&]() -> awaitable<int> {
      co_await slot->publish(assembly::FocusContext{.account_dir = {},
                                                    .pool = f.pool(),
                                                    .adapter = nullptr,
                                                    .transport = nullptr,
                                                    .focus_token = {},
                                                    .pipeline = {},
                                                    .records_changed = nullptr,
                                                    .history_permit = nullptr,
                                                    .restore_service = nullptr,
                                                    .backup_service = nullptr,
                                                    .user = *ids::Uuid::parse("0190f6c2-7f6e-7a1b-9c3d-4e5f60718293"),
                                                    .device = *ids::Uuid::parse(kHere),
                                                    .utc_offset_minutes = 0});
      co_return 0;
    });
  }
  void usage(std::string_view id, std::string_view bundle, std::string_view start, std::string_view end) {
    f.add_usage(id, kHere, bundle, start, end);
    f.run("UPDATE app_usages SET client_event_id = ?2 WHERE id = ?1", id,
          std::string("01900000-0000-7000-8000-00000000000") + std::string(id));
  }
  void hide(std::vector<user::BlacklistInterval> intervals) {
    ASSERT_TRUE(run([&] { return cache->publish_hidden_intervals(intervals, lease->commit_gate); }));
  }
  std::vector<std::string> block_apps() {
    auto got = run([&] { return focus_get_blocks_range(source, {"2024-05-01", "2024-05-01", 0, {}}); });
    EXPECT_TRUE(got);
    std::vector<std::string> out;
    for (const auto& b : got.value_or(std::vector<FocusBlockDto>{})) out.push_back(b.bundle_id + " " + b.started_at);
    return out;
  }
  std::vector<std::string> summary_apps() {
    auto got = run([&] { return focus_get_usage_summary(source, {"2024-05-01", "2024-05-01", "day", 0, {}, {}, {}}); });
    EXPECT_TRUE(got) << json::to_text(got.error());
    std::vector<std::string> out;
    for (const auto& a : got ? got->per_app : std::vector<AppUsageRow>{})
      out.push_back(a.bundle_id + " " + std::to_string(a.total_seconds));
    return out;
  }

  db::testing::FocusDbFixture f;
  NoEvents events;
  platform::Shell app{events, f.runtime().executor()};
  session::AuthLifecycleWord word;
  session::AuthSessionLeaseRegistry registry{word};
  std::optional<session::RuntimeLease> lease;
  std::shared_ptr<SignallingClock> clock = std::make_shared<SignallingClock>();
  std::shared_ptr<AssemblyContextSource> source = std::make_shared<AssemblyContextSource>(nullptr, clock);
  std::shared_ptr<assembly::FocusStateSlot> slot = std::make_shared<assembly::FocusStateSlot>();
  std::shared_ptr<user::PreferencesCache> cache = std::make_shared<user::PreferencesCache>();
};

// Applications the user hid leave the views as soon as the cache holds their
// intervals, and come back when it no longer does. An interval still open
// hides its application at every instant, also before it began, and an
// interval of a group's primary application hides the whole group.
TEST_F(SignedInSource, HiddenApplicationsFollowThePreferencesCache) {
  usage("1", "app.hidden", "2024-05-01T02:00:00.000Z", "2024-05-01T03:00:00.000Z");
  usage("2", "app.shown", "2024-05-01T04:00:00.000Z", "2024-05-01T05:00:00.000Z");
  usage("3", "app.member", "2024-05-01T06:00:00.000Z", "2024-05-01T06:30:00.000Z");
  const std::vector<std::string> all_blocks = {"app.hidden 2024-05-01T02:00:00.000Z",
                                               "app.shown 2024-05-01T04:00:00.000Z",
                                               "app.member 2024-05-01T06:00:00.000Z"};
  EXPECT_EQ(block_apps(), all_blocks);

  auto before = run([&] { return source->context(); });
  hide({{"app.hidden", ms("2024-05-01T10:00:00.000Z"), std::nullopt}});
  // Still the session's context: its restore lock and sync status are shared.
  auto after = run([&] { return source->context(); });
  ASSERT_TRUE(before && after);
  EXPECT_EQ((*after)->restore_lock, (*before)->restore_lock);
  EXPECT_EQ((*after)->sync_status, (*before)->sync_status);
  EXPECT_FALSE((*after)->hidden.empty());
  EXPECT_EQ(block_apps(), (std::vector<std::string>{"app.shown 2024-05-01T04:00:00.000Z",
                                                    "app.member 2024-05-01T06:00:00.000Z"}));
  EXPECT_EQ(summary_apps(), (std::vector<std::string>{"app.shown 3600", "app.member 1800"}));

  cache->cache_app_groups({{"0190f6c2-0000-7000-8000-000000000001", "Grouped", "app.hidden",
                            {"app.hidden", "app.member"}}});
  EXPECT_EQ(block_apps(), (std::vector<std::string>{"app.shown 2024-05-01T04:00:00.000Z"}));

  // Shown again from 02:30: only the half hour before stays hidden.
  hide({{"app.hidden", ms("2024-05-01T01:00:00.000Z"), ms("2024-05-01T02:30:00.000Z")}});
  EXPECT_EQ(block_apps(), (std::vector<std::string>{"app.hidden 2024-05-01T02:30:00.000Z",
                                                    "app.shown 2024-05-01T04:00:00.000Z",
                                                    "app.member 2024-05-01T06:00:00.000Z"}));
  hide({{"app.hidden", ms("2024-05-01T01:00:00.000Z"), std::nullopt}});
  EXPECT_EQ(summary_apps(), (std::vector<std::string>{"app.shown 3600"}));
  // Sign-out's reset empties the intervals and the groups.
  run([&] { return cache->reset_preferences_and_app_settings(); });
  EXPECT_EQ(block_apps(), all_blocks);
}

// A range command holds the signed-in session open until it answers: a
// sign-out (the slot emptied, then the database closed) waits for it, and the
// command, which takes the session once, goes on while the sign-out waits.
TEST_F(SignedInSource, SignOutWaitsForARangeCommandInFlight) {
  f.add_usage("1", kHere, "app", "2024-05-01T02:00:00.000Z", "2024-05-01T03:00:00.000Z");
  ASSERT_TRUE(run([&] { return source->context(); }));  // the tables are ready
  std::vector<std::string> order;
  auto reply = run([&]() -> awaitable<Reply<std::vector<std::string>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Every connection lent: the command waits for one inside its body.
    std::vector<sorvane::db::PooledConnection> lent;
    for (int i = 0; i < 4; ++i) lent.push_back(std::move(*co_await f.pool().acquire()));
    auto command = async::spawn(ex, "range", [&]() -> awaitable<Reply<std::vector<std::string>>> {
      auto got = co_await focus_dates_with_data(source, {"2024-05-01", "2024-05-01", 0, {}});
      order.push_back("answered");
      co_return got;
    });
    co_await clock->read->notified();
    async::Notify parked;
    auto sign_out = async::spawn(ex, "sign-out", [&]() -> awaitable<void> {
      parked.notify_one();
      co_await slot->clear();
      co_await f.pool().close(std::chrono::seconds(5));
      order.push_back("signed out");
    });
    co_await parked.notified();
    EXPECT_FALSE(sign_out.is_finished());
    lent.clear();
    async::SystemClock system;
    auto answered = co_await command.handle().wait_until(system, system.deadline_after(std::chrono::seconds(30)));
    EXPECT_TRUE(answered) << "the command did not answer with a sign-out waiting";
    EXPECT_TRUE(co_await sign_out.handle().wait_until(system, system.deadline_after(std::chrono::seconds(30))));
    auto got = co_await command.join();
    if (!got) co_return std::unexpected(json::Value("task failed"));
    co_return std::move(*got);
  });
  ASSERT_TRUE(reply) << json::to_text(reply.error());
  EXPECT_EQ(*reply, (std::vector<std::string>{"2024-05-01"}));
  EXPECT_EQ(order, (std::vector<std::string>{"answered", "signed out"}));
  auto after = run([&] { return focus_get_blocks_range(source, {"2024-05-01", "2024-05-01", 0, {}}); });
  ASSERT_FALSE(after);
  EXPECT_EQ(json::to_text(after.error()), R"({"code":"not_ready","message":"focus 未就绪（未登录或 KeyManager 未初始化）"})");
}

}  // namespace
}  // namespace sorvane::focus::commands

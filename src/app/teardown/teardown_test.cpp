#include "app/teardown/teardown.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <vector>

#include "app/focus_pipeline/fakes.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/mod/assembly_guard.hpp"
#include "app/supervise/testing.hpp"
#include "app/teardown/reset_rows.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "platform/credentials/credential_store.hpp"

namespace sorvane::teardown {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using focus_pipeline::FocusRuntime;
using focus_pipeline::FocusRuntimeSlot;
using lifecycle_testing::logged;

constexpr std::string_view kPollRevoked = "logout：已撤销 PollLoop / SyncLoop / room focus uplink / friend uplink";
constexpr std::string_view kBackgroundIncomplete = "logout：后台任务 join 未完整完成——超时任务已 abort+await 后继续关池";
constexpr std::string_view kUnverified = "logout：focus finalized draft durability was not verified";
constexpr std::string_view kPoolClosed = "logout：per-user LocalDb 已关池";
constexpr std::string_view kPoolTimeout = "logout：per-user LocalDb 关池超时（5s），由句柄 drop 兜底";
constexpr std::string_view kKeysFailed = "logout：清本账号 vault DEK 失败";
constexpr std::string_view kUnstopped = "teardown: aborted task did not stop within 2 s; continuing";
constexpr std::string_view kStale = "忽略已过期的登出 teardown 事件";

// The disk under the vault, with write failures on demand.
class FaultyFiles : public vault::VaultFiles {
 public:
  std::atomic<int> failing_writes{0};
  std::expected<void, fs::IoError> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    if (failing_writes > 0) {
      --failing_writes;
      return std::unexpected(fs::IoError::from_errno(EIO));
    }
    return VaultFiles::write_file(path, bytes);
  }
};

// A feature's runtime in its slot, as a feature would keep it.
struct LoopRuntime {
  async::CancellationToken token;
  std::vector<async::TaskHandle> tasks;
};
struct NotesRuntimeSlot : async::Slot<LoopRuntime> {};
struct RoomSseSlot : async::Slot<LoopRuntime> {};

// The focus feature context: the account's user and pool.
struct FocusContext {
  ids::Uuid user;
  db::Pool pool;
};
struct FocusStateSlot : async::Slot<FocusContext> {};

class Teardown : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 3, .blocking_threads = 2}};
  lifecycle_testing::RecordedEvents events;
  platform::Shell app{events, rt.executor()};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  fs::testing::TempDir dir;
  std::shared_ptr<platform::MemoryCredentialStore> creds = std::make_shared<platform::MemoryCredentialStore>();
  vault::CredentialKeyStore keys{creds};
  std::shared_ptr<FaultyFiles> files = std::make_shared<FaultyFiles>();
  std::shared_ptr<vault::StrongholdSecretStore> vault =
      vault::load_vault(dir / "vault.snap", keys, vault::VaultEnv{.files = files});
  std::shared_ptr<focus_pipeline::fakes::FakeTracking> tracking =
      std::make_shared<focus_pipeline::fakes::FakeTracking>();
  std::shared_ptr<focus_pipeline::fakes::FakePreferences> prefs =
      std::make_shared<focus_pipeline::fakes::FakePreferences>();
  registry::FeatureRegistry features;
  std::vector<std::string> rows_run;
  ids::Uuid user = *ids::Uuid::parse(lifecycle_testing::kUser);

  // Every feature row records that it ran; the notes runtime, the room
  // stream and the focus context hand over what they hold.
  void install() {
    features.add("rows", [this](registry::Feature& f) {
      for (std::string_view row : kResetRows) {
        const int n = reset_row_number(row);
        if (is_builtin_row(n)) continue;
        register_reset(f, row, [this, n](registry::TeardownContext& ctx) -> awaitable<void> {
          rows_run.emplace_back(ctx.row);
          if (n == 8) {
            if (auto r = co_await ctx.app.states().try_get<NotesRuntimeSlot>()->take()) {
              ctx.runtime = TakenRuntime{{r->token}, r->tasks, {}};
            }
          } else if (n == 12) {
            if (auto r = co_await ctx.app.states().try_get<RoomSseSlot>()->take()) {
              ctx.runtime = TakenRuntime{{r->token}, r->tasks, "room-7"};
            }
          } else if (n == 23) {
            if (auto c = co_await ctx.app.states().try_get<FocusStateSlot>()->take()) {
              ctx.focus_context = TakenFocusContext{c->user, c->pool, std::make_shared<FocusContext>(*c)};
            }
          }
        });
      }
    });
    auto& s = app.states();
    ASSERT_TRUE(features.register_states(s, {}, 1, 1));
    s.manage(session::AuthSessionLeaseRegistry(session::AuthLifecycleWord()));
    s.manage(session::AssemblyGuard());
    s.manage(FocusRuntimeSlot{});
    s.manage(cmd_ctx::CmdContextSlot());
    s.manage(NotesRuntimeSlot{});
    s.manage(RoomSseSlot{});
    s.manage(FocusStateSlot{});
    s.manage_shared<focus_pipeline::TrackingSettingsState>(tracking);
    s.manage_shared<focus_pipeline::PreferencesCache>(prefs);
    s.manage_shared<vault::StrongholdSecretStore>(vault);
  }
  session::AuthSessionLeaseRegistry& leases() { return *app.states().try_get<session::AuthSessionLeaseRegistry>(); }
  TeardownEnv env() { return {clock, rt.blocking()}; }

  db::Pool open_pool() {
    return db::Pool(rt.blocking(), {.open = {.path = (dir / "data.db").string()}, .max_connections = 2, .clock = clock});
  }
  // A task that ends when its token is cancelled.
  async::TaskHandle cooperative(std::string name, async::CancellationToken token) {
    return async::spawn(rt.executor(), std::move(name),
                        [token]() -> awaitable<void> { co_await token.cancelled(); })
        .handle();
  }
  // A task that ignores its token but stops at its next await point.
  async::TaskHandle stubborn(std::string name) {
    auto never = std::make_shared<async::Notify>();
    return async::spawn(rt.executor(), std::move(name), [never]() -> awaitable<void> { co_await never->notified(); })
        .handle();
  }
  void store_key() {
    std::array<std::uint8_t, 32> k{};
    k.fill(7);
    ASSERT_TRUE(vault->vault_store_dek(user, 3, vault::KeyBytes(k)));
  }
  bool has_key() { return vault->vault_latest_dek(user).value().has_value(); }
};

TEST_F(Teardown, ASignOutEndsEveryTaskEmptiesEveryRowAndClosesThePoolLast) {
  install();
  store_key();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  const std::uint64_t epoch = lease.auth_epoch;
  // Assembly's tasks, the focus runtime's own, a feature runtime and a room
  // stream: all of them watch a token that the teardown cancels.
  async::TaskHandle drain = cooperative("focus.draft_drain", lease.cancel.child());
  session::register_session_task(*lease.tasks, drain, 20, true);
  session::register_session_task(*lease.tasks, cooperative("focus.sync", lease.cancel.child()), 30, false);
  async::CancellationToken poll_token;
  auto [config, config_receiver] = focus_pipeline::PollConfigSender::create();
  auto channel = async::Channel<int>::create(4);
  FocusRuntime runtime;
  runtime.tasks.first.push_back({cooperative("focus.poll", poll_token), 10, false});
  runtime.tokens = {poll_token};
  runtime.channel_sender = std::make_shared<async::Sender<int>>(std::move(channel.sender));
  runtime.poll_config = config;
  async::CancellationToken notes_token, room_token;
  async::TaskHandle notes_task = cooperative("notes.sync", notes_token);
  async::TaskHandle room_task = cooperative("room.sse", room_token);
  async::run_test(rt, [&]() -> awaitable<void> {
    co_await app.states().try_get<FocusRuntimeSlot>()->publish(std::move(runtime));
    co_await app.states().try_get<NotesRuntimeSlot>()->publish({notes_token, {notes_task}});
    co_await app.states().try_get<RoomSseSlot>()->publish({room_token, {room_task}});
    co_await app.states().try_get<FocusStateSlot>()->publish({user, open_pool()});
  });
  tracking->set_storage({"/screens", "/screens", "m", ".sorvane-screenshots-owner.json"}, {}, 4);
  tracking->add_to_collection("x");
  prefs->set_app_setting("code.exe", {false, false, {}});
  prefs->set_hidden_intervals(2);

  logging::LogCapture capture;
  async::run_test(rt, run_logout_teardown_event(app, env(), epoch));

  // Every task ended, the runtime's channel closed.
  for (const auto& t : {drain, notes_task, room_task}) EXPECT_TRUE(t.is_finished()) << t.name();
  EXPECT_TRUE(async::run_test(rt, [&]() -> awaitable<bool> { co_return !(co_await channel.receiver.receive()); }));
  // The rows ran in the table's order, the teardown's own left out.
  std::vector<std::string> expected;
  for (std::string_view row : kResetRows) {
    if (!is_builtin_row(reset_row_number(row))) expected.emplace_back(row);
  }
  EXPECT_EQ(rows_run, expected);
  auto empty = async::run_test(rt, [&]() -> awaitable<bool> {
    co_return !(co_await app.states().try_get<FocusRuntimeSlot>()->get()) &&
        !(co_await app.states().try_get<NotesRuntimeSlot>()->get()) &&
        !(co_await app.states().try_get<FocusStateSlot>()->get());
  });
  EXPECT_TRUE(empty);
  EXPECT_FALSE(has_key());
  // The tracking state is reset and no longer retired; the preferences are
  // the defaults.
  auto storage = tracking->storage();
  EXPECT_FALSE(storage.has_root);
  EXPECT_EQ(storage.generation, 5u);
  EXPECT_EQ(storage.flags, (std::array<std::uint8_t, 2>{0, 0}));
  EXPECT_EQ(storage.entries, 0u);
  EXPECT_EQ(tracking->collection_size(), 0u);
  EXPECT_EQ(tracking->retired(), 0u);
  EXPECT_EQ(prefs->app_settings_count(), 0u);
  EXPECT_FALSE(prefs->app_settings_loaded());
  EXPECT_EQ(prefs->app_settings_generation(), 1u);
  EXPECT_EQ(prefs->hidden_intervals(), 0u);
  EXPECT_EQ(prefs->hidden_generation(), 1u);
  EXPECT_EQ(prefs->preferences().time_zone, "Asia/Shanghai");

  EXPECT_EQ(logged(capture, kPollRevoked).size(), 1u);
  EXPECT_EQ(logged(capture, "logout：已撤销 live room SSE runtime"),
            std::vector<std::string>{R"("message":"logout：已撤销 live room SSE runtime","room_id":"room-7")"});
  EXPECT_EQ(logged(capture, kPoolClosed).size(), 1u);
  EXPECT_TRUE(logged(capture, kUnverified).empty());
  EXPECT_TRUE(logged(capture, kBackgroundIncomplete).empty());
  EXPECT_TRUE(events.payloads_of("focus:tracking_failed").empty());
  ASSERT_FALSE(events.all().empty());
  EXPECT_EQ(events.all().back(), (std::pair<std::string, std::string>{"app-icon:shared-invalidated", "{}"}));
}

TEST_F(Teardown, AStaleEventChangesNothing) {
  install();
  store_key();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  logging::LogCapture capture("debug");
  async::run_test(rt, run_logout_teardown_event(app, env(), lease.auth_epoch + 1));
  EXPECT_TRUE(lease.commit_gate.is_current());
  EXPECT_TRUE(has_key());
  EXPECT_TRUE(events.all().empty());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lifecycle_testing::fields_of(lines[0]),
            "\"message\":\"" + std::string(kStale) + "\",\"expected_auth_epoch\":" +
                std::to_string(lease.auth_epoch + 1));
}

TEST_F(Teardown, ASignOutWaitsForTheAssemblyThatHoldsTheGuard) {
  install();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  auto assembly = app.states().try_get<session::AssemblyGuard>()->try_lock();
  ASSERT_TRUE(assembly);
  auto signed_out = async::run_test(rt, [&]() -> awaitable<bool> {
    auto task = async::spawn(rt.executor(), "logout", [&] { return run_logout_teardown_event(app, env(), lease.auth_epoch); });
    // The assembly is still at work: the session stays current.
    co_await clock->sleep(0s);
    EXPECT_TRUE(lease.commit_gate.is_current());
    assembly.reset();
    co_await task.wait();
    co_return !lease.commit_gate.is_current();
  });
  EXPECT_TRUE(signed_out);
  EXPECT_EQ(events.payloads_of("app-icon:shared-invalidated").size(), 1u);
}

TEST_F(Teardown, LateFocusTasksMakeTheFinalisationUnverified) {
  install();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  // The drain ignores the sign-out; a stream task after it never yields.
  async::TaskHandle drain = stubborn("focus.draft_drain");
  session::register_session_task(*lease.tasks, drain, 20, true);
  std::latch release(1);
  async::TaskHandle spinner = async::spawn(rt.executor(), "room.spinner", [&]() -> awaitable<void> {
                                 release.wait();
                                 co_return;
                               }).handle();
  session::register_session_task(*lease.tasks, spinner, 43, false);
  logging::LogCapture capture;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto task = async::spawn(rt.executor(), "logout", [&] { return run_logout_teardown_event(app, env(), lease.auth_epoch); });
    co_await clock->wait_for_sleepers(1);  // the join of the drain
    clock->advance(15s);
    co_await clock->wait_for_sleepers(1);  // the grace of the aborted tasks
    co_await drain.wait();                 // which stops at its await point
    clock->advance(2s);
    co_await task.wait();
    release.count_down();
    co_await spinner.wait();
  });
  EXPECT_TRUE(drain.is_finished());
  EXPECT_EQ(logged(capture, kBackgroundIncomplete).size(), 1u);
  EXPECT_EQ(logged(capture, kUnstopped),
            std::vector<std::string>{"\"message\":\"" + std::string(kUnstopped) + "\",\"task\":\"room.spinner\""});
  EXPECT_EQ(logged(capture, kUnverified),
            std::vector<std::string>{"\"message\":\"" + std::string(kUnverified) +
                                     "\",\"poll_failed\":false,\"draft_failed\":false,\"focus_join_incomplete\":true"});
  EXPECT_EQ(events.payloads_of("focus:tracking_failed"), std::vector<std::string>{"\"logout_unverified\""});
  EXPECT_EQ(events.all().back().first, "app-icon:shared-invalidated");
}

TEST_F(Teardown, ARaisedFailureFlagAloneMakesTheFinalisationUnverified) {
  install();
  FocusRuntime runtime;
  runtime.draft_failed->store(true);
  async::run_test(rt, app.states().try_get<FocusRuntimeSlot>()->publish(std::move(runtime)));
  logging::LogCapture capture;
  async::run_test(rt, logout_teardown(app, env()));
  EXPECT_EQ(logged(capture, kUnverified),
            std::vector<std::string>{"\"message\":\"" + std::string(kUnverified) +
                                     "\",\"poll_failed\":false,\"draft_failed\":true,\"focus_join_incomplete\":false"});
  EXPECT_EQ(events.payloads_of("focus:tracking_failed"), std::vector<std::string>{"\"logout_unverified\""});
}

TEST_F(Teardown, ASecondTeardownOnlyRepeatsTheResetsAndTheLastEvent) {
  install();
  store_key();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  session::register_session_task(*lease.tasks, cooperative("focus.sync", lease.cancel.child()), 30, false);
  async::run_test(rt, app.states().try_get<FocusStateSlot>()->publish({user, open_pool()}));
  async::run_test(rt, logout_teardown(app, env()));
  store_key();  // the next sign-in's key, which a second teardown leaves
  logging::LogCapture capture;
  async::run_test(rt, logout_teardown(app, env()));
  EXPECT_TRUE(has_key());
  EXPECT_TRUE(logged(capture, kPoolClosed).empty());
  EXPECT_EQ(tracking->storage().generation, 2u);
  EXPECT_EQ(prefs->app_settings_generation(), 2u);
  EXPECT_EQ(events.payloads_of("app-icon:shared-invalidated").size(), 2u);
}

TEST_F(Teardown, WithoutAFocusContextTheScopesUserLosesItsKeysAndNoPoolCloses) {
  install();
  store_key();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  async::TaskHandle sync = cooperative("focus.sync", lease.cancel.child());
  session::register_session_task(*lease.tasks, sync, 30, false);
  logging::LogCapture capture;
  async::run_test(rt, logout_teardown(app, env()));
  EXPECT_TRUE(sync.is_finished());
  EXPECT_FALSE(has_key());
  EXPECT_TRUE(logged(capture, kPoolClosed).empty());
  EXPECT_TRUE(logged(capture, kPoolTimeout).empty());
}

TEST_F(Teardown, AFailedVaultWriteKeepsTheRemovalPendingUntilTheVaultCloses) {
  install();
  store_key();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  files->failing_writes = 1;
  logging::LogCapture capture;
  async::run_test(rt, logout_teardown(app, env()));
  auto warned = logged(capture, kKeysFailed);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("\"e\":\"Io("), std::string::npos) << warned[0];
  EXPECT_TRUE(warned[0].ends_with("\"user_id\":\"" + std::string(lifecycle_testing::kUser) + "\"")) << warned[0];
  // Gone from the open vault at once, and from the file when it closes.
  EXPECT_FALSE(has_key());
  ASSERT_TRUE(vault->vault_close());
  auto reopened = vault::load_vault(dir / "vault.snap", keys, vault::VaultEnv{});
  EXPECT_FALSE(reopened->vault_latest_dek(user).value().has_value());
}

TEST_F(Teardown, APoolThatDoesNotCloseInTimeIsLeftToItsLastHandle) {
  install();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  db::Pool pool = open_pool();
  logging::LogCapture capture;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto held = co_await pool.acquire();  // a command still holds a connection
    EXPECT_TRUE(held);
    co_await app.states().try_get<FocusStateSlot>()->publish({user, pool});
    auto task = async::spawn(rt.executor(), "logout", [&] { return logout_teardown(app, env()); });
    co_await clock->wait_for_sleepers(1);
    clock->advance(5s);
    co_await task.wait();
  });
  EXPECT_EQ(logged(capture, kPoolTimeout).size(), 1u);
  EXPECT_TRUE(logged(capture, kPoolClosed).empty());
  EXPECT_TRUE(pool.is_closed());
}

TEST_F(Teardown, TheUpdateEntryTakesTheGuardAndKeepsTheDataKeys) {
  install();
  store_key();
  auto lease = lifecycle_testing::signed_in_lease(leases(), app);
  auto assembly = app.states().try_get<session::AssemblyGuard>()->try_lock();
  auto still_current = async::run_test(rt, [&]() -> awaitable<bool> {
    auto task = async::spawn(rt.executor(), "update", [&] { return update_teardown(app, env()); });
    co_await clock->sleep(0s);
    bool current = lease.commit_gate.is_current();
    assembly.reset();
    co_await task.wait();
    co_return current;
  });
  EXPECT_TRUE(still_current);
  EXPECT_FALSE(lease.commit_gate.is_current());
  EXPECT_TRUE(has_key());
}

TEST(ResetRows, ARowIsRegisteredUnderItsNumberAndTheTeardownsOwnAreRefused) {
  registry::FeatureRegistry r;
  auto nothing = [](registry::TeardownContext&) -> awaitable<void> { co_return; };
  r.add("notes", [&](registry::Feature& f) {
    register_reset(f, "NotesContextGeneric", nothing);
    register_reset(f, "FocusRuntime", nothing);
    register_reset(f, "NoteSlot", nothing);
  });
  ASSERT_EQ(r.teardown_steps().size(), 1u);
  EXPECT_EQ(r.teardown_steps()[0].order, 13);
  auto sound = r.check();
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(),
            "reset row `FocusRuntime` is the teardown's own (notes); no reset row is named `NoteSlot` (notes)");
}

}  // namespace
}  // namespace sorvane::teardown

// Signing in and out in one process, through the real setup stages, the
// JSON-lines bridge, the token session with the session hooks and the auth
// listeners, against the service double. A stand-in assembles the session
// in place of post-login assembly, so that the teardown meets a known set of
// tasks (lease, account pool, data key, supervised tasks, the draft drain,
// the focus runtime, in the assembly's focus context slot), the tokens are
// committed and discarded through the token session, and the two auth events
// are emitted as the authentication commands will emit them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/assembly/slots.hpp"
#include "app/draft_persistence/draft_persistence.hpp"
#include "bridge_output.hpp"
#include "app/draft_persistence/fakes.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/listeners/auth_listeners.hpp"
#include "app/mod/assembly_guard.hpp"
#include "app/supervise/session_tasks.hpp"
#include "app/teardown/reset_rows.hpp"
#include "app/teardown/teardown.hpp"
#include "app/update/session_hooks.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/logging/log_files.hpp"
#include "kernel/logging/setup.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/setup/features.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/credentials/secret_service.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::e2e {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr std::string_view kUser = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";
constexpr std::string_view kRefresh = "sorvane.v1.AuthService/Refresh";

using assembly::FocusStateSlot;

// Everything the stand-in assembly started, so the test can see it ended.
struct Started {
  std::mutex mutex;
  std::vector<async::TaskHandle> tasks;
  std::condition_variable assembled;
  int assemblies = 0;
};

// What setup's first stretch builds (the folder, logging, the vault, the one
// transport, the lifecycle word), for a test that runs the later stretches
// itself.
struct FirstStretch {
  std::filesystem::path app_data_dir;
  std::shared_ptr<vault::StrongholdSecretStore> vault;
  std::shared_ptr<transport::HttpAuthTransport> transport;
  session::AuthLifecycleWord auth_lifecycle;
};

FirstStretch run_first_stretch(const platform::KnownFolders& folders) {
  FirstStretch stage;
  stage.app_data_dir = *folders.roaming_app_dir();
  std::filesystem::create_directories(stage.app_data_dir);
  logging::init_logging(stage.app_data_dir);
  vault::CredentialKeyStore keys(platform::open_user_credential_store(folders));
  stage.vault = vault::load_vault(stage.app_data_dir / vault::kVaultFileName, keys);
  stage.transport = transport::new_http_auth_transport(transport::api_endpoint(), transport::kConnectTimeout,
                                                       transport::kMainRequestTimeout,
                                                       std::make_shared<transport::NoopTransportObserver>());
  return stage;
}

class TeardownEndToEnd : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ::setenv("SORVANE_API_ENDPOINT", service().base_url().c_str(), 1);
    ::setenv("SORVANE_LOG", "info", 1);
    folders_ = platform::KnownFolders::under(dir_.path());
    stage_ = run_first_stretch(folders_);
    ASSERT_EQ(::pipe(out_), 0);
    output_ = std::make_unique<BridgeOutput>(out_[0]);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, rt_.executor());
    shell_->windows().create("main", false);

    // The build's features, and the stand-in for the assembly's part.
    setup::register_features(features_);
    features_.add("assembly_stand_in", [this](registry::Feature& f) { register_stand_in(f); });
    registry::SetupInputs inputs;
    inputs.transport = stage_.transport;
    inputs.vault = stage_.vault;
    inputs.auth_lifecycle = stage_.auth_lifecycle;
    inputs.folders = folders_;
    inputs.blocking = rt_.blocking();
    ASSERT_TRUE(setup::register_states(shell_->states(), inputs, INT_MIN, 56, features_));
    ASSERT_TRUE(setup::register_states(shell_->states(), inputs, 58, INT_MAX, features_));
    bridge_->attach(*shell_);

    session::SessionHookServices services;
    services.report_auth_state = [](std::uint64_t, bool) -> awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    session::use_account_teardown(services, *shell_, env_);
    hooks_ = std::make_shared<session::ShellAuthSessionHooks>(*shell_, *state<session::AuthSessionLeaseRegistry>(),
                                                              *state<session::AssemblyGuard>(), std::move(services));
    tokens_ = token::new_token_session(stage_.transport, stage_.vault, hooks_, rt_.blocking());
    tokens_->set_session_end_hook(session::make_forced_logout_notifier(*shell_));
    session::register_auth_listeners(
        *shell_, stage_.auth_lifecycle,
        {[this](platform::Shell& app, session::LoggedInPayload p) { return assemble(app, std::move(p)); },
         // The start-up logout task: the teardown, then the main window when forced.
         [this](platform::Shell& app, std::uint64_t epoch, bool forced) -> awaitable<void> {
           co_await teardown::run_logout_teardown_event(app, env_, epoch);
           if (forced) {
             app.windows().show("main");
             app.windows().focus("main");
           }
           (void)logout_tasks_done_.sender.try_send(forced);
         }});
  }

  void TearDown() override {
    rt_.shutdown();
    shell_.reset();
    ::close(out_[1]);
    output_.reset();
    bridge_.reset();
    ::close(out_[0]);
    logging::reset_logging_for_tests();
  }

  template <class T>
  std::shared_ptr<T> state() {
    return shell_->states().try_get<T>();
  }

  void register_stand_in(registry::Feature& f) {
    for (std::string_view task : {"focus.sync", "room.keepalive", "friend.uplink"}) {
      supervise::register_job(f, task, [](registry::LoopContext& ctx) -> awaitable<void> {
        co_await ctx.token.cancelled();
      });
    }
  }

  // The session's runtime as assembly builds it, under the assembly guard.
  awaitable<void> assemble(platform::Shell& app, session::LoggedInPayload payload) {
    auto guard = co_await state<session::AssemblyGuard>()->lock();
    auto lease = state<session::AuthSessionLeaseRegistry>()->publish_runtime_lease(app, payload.auth_epoch,
                                                                                   payload.user_id);
    if (!lease) co_return;
    const ids::Uuid user = *ids::Uuid::parse(payload.user_id);
    const auto account = *folders_.local_app_dir() / "users" / payload.user_id;
    std::filesystem::create_directories(account);
    db::Pool pool(rt_.blocking(), {.open = {.path = (account / "data.db").string()}, .max_connections = 2});
    auto vault = stage_.vault;
    co_await async::run_blocking(rt_.blocking(), [vault, user] {
      std::array<std::uint8_t, 32> key{};
      key.fill(9);
      return vault->vault_store_dek(user, 1, vault::KeyBytes(key));
    });

    auto inputs = std::make_shared<supervise::SessionInputs>(supervise::SessionInputs{
        .lease = *lease, .device_id = user, .clock = env_.clock});
    supervise::SessionStart start{app.executor(), inputs, state<registry::FeatureSteps>()};
    auto tokens = supervise::start_assembly_tasks(start, *lease->tasks, lease->cancel);

    auto drafts = async::Channel<draft_persistence::FocusDraft>::create(100);
    draft_persistence::DrainDeps deps{&app,
                                      std::make_shared<draft_persistence::fakes::FakePersistence>(),
                                      std::make_shared<draft_persistence::fakes::FakeSpool>(),
                                      [] {},
                                      lease->commit_gate,
                                      lease->cancel.child(),
                                      std::make_shared<std::atomic<bool>>(false),
                                      user,
                                      env_.clock,
                                      rt_.blocking()};
    focus_pipeline::FocusRuntime runtime;
    runtime.draft_failed = deps.draft_failed;
    auto drain = draft_persistence::spawn_focus_draft_drain(app.executor(), std::move(drafts.receiver), std::move(deps));
    session::register_session_task(*lease->tasks, drain, 20, true);
    // The poll loop's side hands over a span before the runtime is published.
    co_await drafts.sender.send(draft_persistence::FocusDraft{.id = user, .window_title = "a window"});
    runtime.channel_sender = std::make_shared<async::Sender<draft_persistence::FocusDraft>>(std::move(drafts.sender));
    for (auto& [name, token] : tokens) runtime.tokens.push_back(token);
    auto [config, loop_side] = focus_pipeline::PollConfigSender::create();
    runtime.poll_config = config;

    {
      std::lock_guard lock(started_.mutex);
      for (const auto& e : *lease_tasks_snapshot(*lease)) started_.tasks.push_back(e);
    }
    assembly::FocusContext focus{.pool = pool};
    focus.user = user;
    co_await state<FocusStateSlot>()->publish(std::move(focus));
    co_await state<focus_pipeline::FocusRuntimeSlot>()->publish(std::move(runtime));
    std::lock_guard lock(started_.mutex);
    ++started_.assemblies;
    started_.assembled.notify_all();
  }

  // The handles registered in the session's scope so far (a copy, taken by
  // draining and registering them again).
  static std::shared_ptr<std::vector<async::TaskHandle>> lease_tasks_snapshot(const session::RuntimeLease& lease) {
    auto groups = lease.tasks->drain();
    auto out = std::make_shared<std::vector<async::TaskHandle>>();
    for (auto* group : {&groups.first, &groups.second}) {
      for (auto& e : *group) {
        out->push_back(e.handle);
        lease.tasks->add(std::move(e));
      }
    }
    return out;
  }

  void sign_in(const std::string& access) {
    const int before = started_.assemblies;
    auto epoch = async::run_test(rt_, token::commit_session_tokens(tokens_, {access, "refresh-" + access.substr(0, 4)}));
    ASSERT_TRUE(epoch);
    ASSERT_TRUE(shell_->emit_all(session::kLoggedInEvent,
                                 session::to_value(session::LoggedInPayload{std::string(kUser), *epoch})));
    std::unique_lock lock(started_.mutex);
    ASSERT_TRUE(started_.assembled.wait_for(lock, 60s, [&] { return started_.assemblies > before; }));
  }

  // The user signs out: the pair is discarded and both auth events go out.
  void sign_out() {
    const std::size_t seen = output_->count("app-icon:shared-invalidated");
    auto epoch = async::run_test(rt_, [&]() -> awaitable<std::uint64_t> {
      auto commit = co_await tokens_->commit_lock().lock();
      auto write = hooks_->begin_identity_write(std::nullopt);
      EXPECT_TRUE(write);
      tokens_->set_token_pair(std::nullopt);
      auto vault = stage_.vault;
      EXPECT_TRUE(co_await async::run_blocking(rt_.blocking(), [vault] { return vault->vault_clear_tokens(); }));
      co_await hooks_->finish_identity_change(write->auth_epoch, write->transition, false);
      co_return write->auth_epoch;
    });
    ASSERT_TRUE(shell_->emit_all(session::kLoggedOutEvent,
                                 session::to_value(session::AuthLoggedOut{std::string(session::kExplicitReason), epoch, {}})));
    // The hooks' teardown and the logout task's both end with the event.
    ASSERT_TRUE(output_->wait_for("app-icon:shared-invalidated", seen + 2));
    EXPECT_EQ(async::run_test(rt_, logout_tasks_done_.receiver.receive()), false);
  }

  bool all_tasks_ended() {
    std::lock_guard lock(started_.mutex);
    for (const auto& t : started_.tasks) {
      if (!t.is_finished()) return false;
    }
    return !started_.tasks.empty();
  }
  bool slots_empty() {
    return async::run_test(rt_, [&]() -> awaitable<bool> {
      co_return !(co_await state<focus_pipeline::FocusRuntimeSlot>()->get()) &&
          !(co_await state<FocusStateSlot>()->get());
    });
  }
  bool has_key() {
    return stage_.vault->vault_latest_dek(*ids::Uuid::parse(kUser)).value_or(std::nullopt).has_value();
  }
  std::string log_text() {
    logging::shutdown_logging();
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(stage_.app_data_dir / "logs")) {
      std::ifstream in(e.path());
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  // Issued ten days ago, which puts the service's clock a day behind ours
  // (the most the session believes), and valid for `left` more seconds.
  static std::string access_token(std::int64_t left) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return token::testing::jwt_at(kUser, now - 10 * 86400, now + left);
  }

  fs::testing::TempDir dir_;
  platform::KnownFolders folders_;
  FirstStretch stage_;
  int out_[2] = {-1, -1};
  std::unique_ptr<BridgeOutput> output_;
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  registry::FeatureRegistry features_;
  teardown::TeardownEnv env_{std::make_shared<async::SystemClock>(), rt_.blocking()};
  std::shared_ptr<session::ShellAuthSessionHooks> hooks_;
  std::shared_ptr<token::TokenSession> tokens_;
  Started started_;
  async::Channel<bool> logout_tasks_done_ = async::Channel<bool>::create(16);
};

TEST_F(TeardownEndToEnd, SigningInAndOutTwiceLeavesNothingOfTheAccount) {
  std::vector<std::string> access;
  for (int round = 0; round < 2; ++round) {
    access.push_back(access_token(86400 + round));
    sign_in(access.back());
    EXPECT_TRUE(has_key());
    sign_out();
    EXPECT_TRUE(all_tasks_ended()) << round;
    EXPECT_TRUE(slots_empty()) << round;
    EXPECT_FALSE(has_key()) << round;
  }
  auto lines = output_->events();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"event":"app-icon:shared-invalidated","window":null,"payload":{}})");
  EXPECT_EQ(output_->count("focus:tracking_failed"), 0u);
  EXPECT_EQ(output_->count("auth:logged_out"), 2u);
  const std::string log = log_text();
  std::size_t closed = 0;
  for (auto at = log.find("logout：per-user LocalDb 已关池"); at != std::string::npos;
       at = log.find("logout：per-user LocalDb 已关池", at + 1)) {
    ++closed;
  }
  EXPECT_EQ(closed, 2u);
  // No token and no window title in the log.
  EXPECT_EQ(log.find("a window"), std::string::npos);
  for (const auto& a : access) {
    const auto claims = a.substr(a.find('.') + 1, a.rfind('.') - a.find('.') - 1);
    EXPECT_EQ(log.find(claims), std::string::npos);
  }
  // On disk too: the vault file holds no key of the account.
  ASSERT_TRUE(stage_.vault->vault_close());
  vault::CredentialKeyStore keys(platform::open_user_credential_store(folders_));
  auto reopened = vault::load_vault(stage_.app_data_dir / vault::kVaultFileName, keys);
  EXPECT_FALSE(reopened->vault_latest_dek(*ids::Uuid::parse(kUser)).value_or(std::nullopt).has_value());
}

TEST_F(TeardownEndToEnd, ARefusedRefreshSignsOutAndShowsTheMainWindowAndAStaleEventChangesNothing) {
  script(kRefresh, R"({"error":{"code":"unauthenticated","message":"x","details":[{"type":"sorvane.v1.AccountSuspended",
      "value_json":{"endsAt":"2030-01-01T00:00:00.250Z","userMessage":"暂停使用"}}]},
      "headers":{"Sorvane-Auth-Reason":"account_suspended"}})");
  // Signed in with an access token old enough to be renewed.
  sign_in(access_token(600));
  const std::uint64_t stale = stage_.auth_lifecycle.epoch();
  const std::size_t seen = output_->count("app-icon:shared-invalidated");
  auto renewed = async::run_test(rt_, token::ensure_access_token(tokens_));
  EXPECT_EQ(renewed, std::unexpected(token::TokenError::logged_out()));
  ASSERT_TRUE(output_->wait_for("app-icon:shared-invalidated", seen + 2));
  // The logout task shows the main window after its teardown.
  EXPECT_EQ(async::run_test(rt_, logout_tasks_done_.receiver.receive()), true);
  EXPECT_TRUE(shell_->windows().state("main")->visible);
  EXPECT_TRUE(all_tasks_ended());
  EXPECT_TRUE(slots_empty());
  EXPECT_FALSE(has_key());
  EXPECT_EQ(output_->count("focus:tracking_failed"), 0u);

  // Signed in again; an event of the ended session changes nothing.
  sign_in(access_token(86400));
  const std::size_t logged_out = output_->count("auth:logged_out");
  ASSERT_TRUE(shell_->emit_all(session::kLoggedOutEvent,
                               session::to_value(session::AuthLoggedOut{std::string(session::kExplicitReason), stale, {}})));
  async::run_test(rt_, teardown::run_logout_teardown_event(*shell_, env_, stale));
  ASSERT_TRUE(output_->wait_for("auth:logged_out", logged_out + 1));
  EXPECT_TRUE(has_key());
  EXPECT_FALSE(slots_empty());
  // Sign-in, forced sign-out (two), sign-in: no teardown since.
  EXPECT_EQ(output_->count("app-icon:shared-invalidated"), seen + 3);
}

}  // namespace
}  // namespace sorvane::e2e

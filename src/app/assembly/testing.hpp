#pragma once
// Test support: one process's worth of the assembly's surroundings on a
// manual clock against the service double: the shell with every state of the
// build, the vault, the token session with its hooks, and sign-ins made the
// way the sign-in command makes them.

#include <algorithm>
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <mutex>
#include <set>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/assembly/assembly.hpp"
#include "app/assembly/context.hpp"
#include "app/assembly/preferences.hpp"
#include "app/assembly/slots.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/mod/assembly_guard.hpp"
#include "app/supervise/testing.hpp"
#include "app/teardown/teardown.hpp"
#include "app/update/session_hooks.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager_slot.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/setup/features.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::assembly::testing {

using boost::asio::awaitable;
using lifecycle_testing::RecordedEvents;

inline constexpr std::string_view kUser = "0b6bd7e0-6666-4fff-8fff-00000000000f";
inline constexpr std::string_view kOther = "0b6bd7e0-7777-4aaa-8aaa-00000000000a";
// The manual clock's wall time, in Unix seconds.
inline constexpr std::int64_t kNow = 1'700'000'000;

class FixedKey final : public vault::VaultKeyStore {
 public:
  std::expected<vault::KeyBytes, vault::VaultStoreError> load_vault_key() override {
    std::array<std::uint8_t, 32> key{};
    key.fill(3);
    return vault::KeyBytes(key);
  }
};

// The service's answer of an account key: version 1, 32 bytes.
inline std::string dek_reply() {
  return R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x05')) + R"(","dekVersion":1}})";
}

// The service double as a first sign-in needs it: an account key and no
// application settings.
class SignInServiceTest : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    script_sign_in();
  }
  static void script_sign_in() {
    script("sorvane.v1.EncryptionService/GetMyDek", dek_reply());
    script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  }
};

inline std::string access_token(std::string_view user, std::string_view tag = "A") {
  return token::testing::jwt_at(user, kNow - 10, kNow + 3600, tag);
}

using Outcome = std::expected<bool, std::string>;

// A preferences cache that answers from scripts and writes down what it was
// asked, with the token; only the listed bundle ids are whitelisted.
class ScriptedPreferences final : public AccountPreferencesCache {
 public:
  explicit ScriptedPreferences(async::Clock& clock) : clock_(clock), start_(clock.now()) {}

  std::deque<Outcome> reconciles;  // empty: success without change
  std::deque<Outcome> syncs;
  std::int32_t limit_after_failed_sync = 4;
  std::expected<AppSettingsRefresh, RefreshFailure> settings_reply = AppSettingsRefresh{};
  std::vector<BlacklistInterval> intervals;
  std::set<std::string, std::less<>> whitelist;

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  awaitable<focus_pipeline::AppSetting> get_cached_app_setting(std::string_view) override {
    co_return focus_pipeline::AppSetting{};
  }
  awaitable<void> reset_preferences_and_app_settings() override { co_return; }
  awaitable<void> reset_hidden_intervals() override { co_return; }
  awaitable<bool> publish_local(UserPreferences, AppSettingsMap, std::vector<BlacklistInterval>,
                                const session::SessionCommitGate&) override {
    co_return true;
  }
  awaitable<std::expected<bool, std::string>> install_app_identity_groups(std::optional<std::string>,
                                                                          const session::SessionCommitGate&) override {
    co_return true;
  }
  awaitable<bool> publish_hidden_intervals(std::vector<BlacklistInterval>, const session::SessionCommitGate&) override {
    co_return true;
  }
  awaitable<std::expected<bool, RefreshFailure>> refresh_from_server(std::string token, Transport,
                                                                     const session::SessionCommitGate&) override {
    note("preferences " + token);
    co_return false;
  }
  awaitable<UserPreferences> cached_user_preferences() override {
    std::lock_guard lock(mutex_);
    co_return preferences_;
  }
  awaitable<async::MutexGuard> lock_hidden_intervals_writer() override { co_return co_await writer_.lock(); }
  awaitable<std::expected<AppSettingsRefresh, RefreshFailure>> refresh_app_settings(
      Transport, std::string token, const session::SessionCommitGate&) override {
    note("settings " + token);
    co_return settings_reply;
  }
  awaitable<std::vector<BlacklistInterval>> cached_hidden_intervals() override { co_return intervals; }
  awaitable<AppSettingsMap> cached_app_settings_map() override { co_return AppSettingsMap{}; }
  awaitable<std::expected<bool, std::string>> refresh_account_preferences(Transport, db::Pool,
                                                                          const session::SessionCommitGate&,
                                                                          std::string) override {
    note("reconcile at " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start_).count()));
    co_return next(reconciles);
  }
  awaitable<std::expected<bool, std::string>> sync_local_first_settings(Transport, db::Pool,
                                                                        const session::SessionCommitGate&,
                                                                        std::string) override {
    Outcome out = next(syncs);
    std::lock_guard lock(mutex_);
    if (!out) preferences_.focus_app_limit = limit_after_failed_sync;
    co_return out;
  }
  awaitable<bool> is_focus_app_whitelisted(std::string_view bundle_id) override {
    co_return whitelist.contains(bundle_id);
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  Outcome next(std::deque<Outcome>& script) {
    std::lock_guard lock(mutex_);
    if (script.empty()) return false;
    Outcome out = script.front();
    script.pop_front();
    return out;
  }

  async::Clock& clock_;
  const async::Clock::Instant start_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  UserPreferences preferences_;
  async::Mutex writer_;
};

class World {
 public:
  // `extra` registers what a test adds to the build's features; the features
  // named in `leave_out` are not registered, so `extra` can take their place.
  explicit World(std::string base_url, std::function<void(registry::Feature&)> extra = {},
                 std::vector<std::string> leave_out = {})
      : base_url_(std::move(base_url)) {
    folders_ = platform::KnownFolders::under(dir_.path());
    std::filesystem::create_directories(*folders_.roaming_app_dir());
    FixedKey keys;
    vault_ = vault::load_vault(*folders_.roaming_app_dir() / vault::kVaultFileName, keys);
    transport_ = transport::new_http_auth_transport_unobserved(base_url_, transport::kConnectTimeout,
                                                              transport::kMainRequestTimeout);
    shell_ = std::make_unique<platform::Shell>(events_, rt_.executor());
    setup::register_features(features_, [&leave_out](std::string_view name) {
      return std::find(leave_out.begin(), leave_out.end(), name) == leave_out.end();
    });
    if (extra) features_.add("test", extra);
    registry::SetupInputs inputs;
    inputs.transport = transport_;
    inputs.vault = vault_;
    inputs.folders = folders_;
    inputs.blocking = rt_.blocking();
    EXPECT_TRUE(setup::register_states(shell_->states(), inputs, INT_MIN, 56, features_));
    session::SessionHookServices services;
    services.report_auth_state = [](std::uint64_t, bool) -> awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    session::use_account_teardown(services, *shell_, teardown_env());
    auto hooks = std::make_shared<session::ShellAuthSessionHooks>(*shell_, *state<session::AuthSessionLeaseRegistry>(),
                                                                  *state<session::AssemblyGuard>(), std::move(services));
    tokens_ = token::new_token_session(transport_, vault_, hooks, rt_.blocking(),
                                       token::TokenSessionEnv{clock_, [] { return std::uint64_t{0}; }});
    hooks_ = hooks;
    inputs.tokens = tokens_;
    EXPECT_TRUE(setup::register_states(shell_->states(), inputs, 57, INT_MAX, features_));
  }
  ~World() { rt_.shutdown(); }

  template <class T>
  std::shared_ptr<T> state() {
    return shell_->states().try_get<T>();
  }
  platform::Shell& app() { return *shell_; }
  RecordedEvents& events() { return events_; }
  lifecycle_testing::DeadlineClock& clock() { return *clock_; }
  async::Runtime& runtime() { return rt_; }
  const std::shared_ptr<token::TokenSession>& tokens() { return tokens_; }
  const std::shared_ptr<vault::StrongholdSecretStore>& vault() { return vault_; }
  teardown::TeardownEnv teardown_env() { return {clock_, rt_.blocking()}; }
  AssemblyEnv env() { return AssemblyEnv{clock_, rt_.blocking(), [](std::uint64_t) { return std::uint64_t{0}; }, getenv_, on_step}; }
  std::filesystem::path account(std::string_view user = kUser) const {
    return *folders_.local_app_dir() / "users" / std::string(user);
  }

  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  // Commits the pair as the sign-in command does; the event it announces.
  session::LoggedInPayload sign_in(std::string_view user = kUser, std::string access = {}) {
    if (access.empty()) access = access_token(user);
    auto epoch = run(token::commit_session_tokens(tokens_, {access, "refresh-" + std::string(user)}));
    EXPECT_TRUE(epoch);
    return {std::string(user), epoch.value_or(0)};
  }
  // The user signs out: the pair goes and the epoch moves on.
  awaitable<void> sign_out() {
    auto commit = co_await tokens_->commit_lock().lock();
    auto write = hooks_->begin_identity_write(std::nullopt);
    EXPECT_TRUE(write);
    tokens_->set_token_pair(std::nullopt);
    co_await hooks_->finish_identity_change(write->auth_epoch, write->transition, false);
  }

  // The context of a runtime lease for the sign-in, as the assembly makes it.
  std::shared_ptr<const SessionContext> session_context(const session::LoggedInPayload& event) {
    auto lease = state<session::AuthSessionLeaseRegistry>()->publish_runtime_lease(*shell_, event.auth_epoch,
                                                                                    event.user_id);
    EXPECT_TRUE(lease) << (lease ? "" : lease.error());
    if (!lease) return nullptr;
    return std::make_shared<SessionContext>(SessionContext{*lease, *state<auth::AuthState>(),
                                                           *ids::Uuid::parse(event.user_id), clock_, rt_.blocking()});
  }

  std::expected<void, std::string> attempt(const session::LoggedInPayload& event) {
    return run(run_assembly_attempt(*shell_, event, env()));
  }
  void assemble(const session::LoggedInPayload& event) { run(post_login_assembly(*shell_, event, env())); }

  // Whether every per-account slot the assembly fills is empty.
  bool slots_empty() {
    return run([&]() -> awaitable<bool> {
      const bool focus = (co_await state<FocusStateSlot>()->get()).has_value();
      const bool pixelart = (co_await state<PixelartStateSlot>()->get()).has_value();
      const bool runtime = (co_await state<focus_pipeline::FocusRuntimeSlot>()->get()).has_value();
      const bool keys = (co_await state<encryption::KeyManagerSlot>()->get()) != nullptr;
      const bool stamp = (co_await state<RoomStampSlot>()->get()).has_value();
      auto ctx = co_await cmd_ctx::acquire_cmd_ctx(*state<cmd_ctx::CmdContextSlot>(), "test");
      co_return !focus && !pixelart && !runtime && !keys && !stamp && !ctx;
    });
  }

  // The account database's rows of a query of one text column.
  std::vector<std::string> query(const std::string& sql, std::string_view user = kUser) {
    auto conn = db::Connection::open({.path = (account(user) / "data.db").string()});
    EXPECT_TRUE(conn);
    if (!conn) return {};
    auto rows = (*conn)->run_blocking([&](db::Connection& c) { return c.query_all<std::string>(sql); });
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
    return rows.value_or(std::vector<std::string>{});
  }

  void exec(const std::string& sql, std::string_view user = kUser) {
    auto conn = db::Connection::open({.path = (account(user) / "data.db").string()});
    ASSERT_TRUE(conn);
    auto done = (*conn)->run_blocking([&](db::Connection& c) { return c.execute(sql); });
    EXPECT_TRUE(done) << (done ? "" : done.error().to_string());
  }

  std::function<void(std::string_view)> on_step;
  std::function<const char*(const char*)> getenv_ = [](const char*) -> const char* { return nullptr; };

 private:
  std::string base_url_;
  async::Runtime rt_{{.workers = 2}};
  fs::testing::TempDir dir_;
  platform::KnownFolders folders_;
  std::shared_ptr<lifecycle_testing::DeadlineClock> clock_ = std::make_shared<lifecycle_testing::DeadlineClock>();
  RecordedEvents events_;
  std::shared_ptr<vault::StrongholdSecretStore> vault_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::unique_ptr<platform::Shell> shell_;
  registry::FeatureRegistry features_;
  std::shared_ptr<token::TokenSession> tokens_;
  std::shared_ptr<session::ShellAuthSessionHooks> hooks_;
};

}  // namespace sorvane::assembly::testing

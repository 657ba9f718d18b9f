#pragma once
// Test support: the process as setup will build it around the
// authentication feature (AuthState over a real token session, the session
// hooks, the lease registry and assembly guard, the commands bound through
// the feature's registration), driven through the JSON-lines bridge against
// the service double. Files live under one folder per "machine", which
// outlives a process, so a test can restart.
//
//   Machine machine;
//   AuthProcess p(machine, service.base_url());
//   EXPECT_EQ(p.call("auth_get_me"), R"(err:{"code":"unauthenticated",...})");
//   p.lines();   // every line the pages got, in order

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/mod/assembly_guard.hpp"
#include "app/mod/lease_registry.hpp"
#include "app/update/session_hooks.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/auth/commands/register.hpp"
#include "feature/auth/current_user.hpp"
#include "feature/auth/sign_in.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/registry/feature_registry.hpp"
#include "lib/router/router.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::auth::testing {

using namespace std::chrono_literals;

// What survives a restart: the folders and the credential store that keeps
// the vault's key.
struct Machine {
  fs::testing::TempDir root;
  std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<token::testing::FaultyFiles> files = std::make_shared<token::testing::FaultyFiles>();

  platform::KnownFolders folders() const { return platform::KnownFolders::under(root.path()); }
  std::filesystem::path app_dir() const { return *folders().roaming_app_dir(); }
  std::filesystem::path vault_path() const { return app_dir() / vault::kVaultFileName; }
  std::filesystem::path users() const { return *folders().local_app_dir() / "users"; }

  std::shared_ptr<vault::StrongholdSecretStore> open_vault() {
    std::filesystem::create_directories(app_dir());
    vault::CredentialKeyStore keys(credentials);
    return vault::load_vault(vault_path(), keys, vault::VaultEnv{{}, {}, {}, files});
  }
  // The pair a start would find in "vault.snap".
  std::optional<vault::TokenPair> tokens_on_disk() { return open_vault()->vault_tokens().value(); }
};

class AuthProcess {
 public:
  // Work each signed-in session's runtime would do at sign-out.
  std::atomic<int> teardowns{0};

  struct Options {
    std::chrono::milliseconds request_timeout = 20s;
    // The accounts' folders; the machine's by default.
    std::optional<platform::KnownFolders> folders;
  };

  AuthProcess(Machine& machine, std::string endpoint) : AuthProcess(machine, std::move(endpoint), Options{}) {}
  AuthProcess(Machine& machine, std::string endpoint, Options options) {
    if (::pipe2(out_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, runtime_->executor());
    shell_->windows().create("main", true);
    reader_ = std::thread([this] { read_lines(); });

    vault_ = machine.open_vault();
    transport_ = transport::new_http_auth_transport(std::move(endpoint), 5s, options.request_timeout,
                                                    std::make_shared<transport::NoopTransportObserver>());
    session::SessionHookServices services;
    services.report_auth_state = [](std::uint64_t, bool) -> boost::asio::awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    services.logout_teardown = [this]() -> boost::asio::awaitable<void> {
      teardowns.fetch_add(1);
      co_return;
    };
    services.logout_teardown_event = [](std::uint64_t) -> boost::asio::awaitable<void> { co_return; };
    hooks_ = std::make_shared<session::ShellAuthSessionHooks>(*shell_, leases_, guard_, std::move(services));
    tokens_ = token::new_token_session(transport_, vault_, hooks_, runtime_->blocking(),
                                       {clock_, [] { return std::uint64_t{0}; }});
    // As setup seeds it: a failed read starts signed out.
    (void)tokens_->restore_session_from_vault();

    shell_->states().manage(AuthState{transport_, vault_, tokens_, options.folders.value_or(machine.folders())});
    shell_->states().manage(leases_);
    shell_->states().manage(guard_);
    auth_ = shell_->states().try_get<AuthState>();

    registry_.add("auth", &register_auth);
    router::install_router(*shell_, registry_.commands());
    bridge_->attach(*shell_);
  }

  ~AuthProcess() {
    (void)runtime_->shutdown();
    // Everything that may still hold a dropped command goes while the bridge
    // can still answer it.
    shell_.reset();
    auth_.reset();
    tokens_.reset();
    hooks_.reset();
    transport_.reset();
    runtime_.reset();
    // As at exit: the vault writes what is pending, then closes.
    (void)vault_->vault_close();
    bridge_.reset();
    ::close(out_[1]);
    reader_.join();
    ::close(out_[0]);
  }

  AuthProcess(const AuthProcess&) = delete;
  AuthProcess& operator=(const AuthProcess&) = delete;

  // Sends one invocation line as a page would and waits for its answer:
  // "ok:<result>" or "err:<error>", exactly as written on the line.
  std::string call(std::string_view command, std::string_view args_json = "{}") {
    return answer_of(send(command, args_json));
  }

  // Sends without waiting; the id to wait on with answer_of().
  int send(std::string_view command, std::string_view args_json = "{}") {
    const int id = ++next_id_;
    bridge_->handle_line(R"({"id":)" + std::to_string(id) + R"(,"window":"main","cmd":")" + std::string(command) +
                         R"(","args":)" + std::string(args_json) + "}");
    return id;
  }

  // A line exactly as a page writes it, whose id is `id`.
  void send_line(std::string_view line) { bridge_->handle_line(line); }

  std::string answer_of(int id) {
    const std::string ok = R"({"id":)" + std::to_string(id) + R"(,"ok":)";
    const std::string err = R"({"id":)" + std::to_string(id) + R"(,"err":)";
    std::unique_lock lock(mutex_);
    std::string found;
    const bool arrived = cv_.wait_for(lock, 60s, [&] {
      for (const std::string& line : all_) {
        if (line.starts_with(ok)) found = "ok:" + line.substr(ok.size(), line.size() - ok.size() - 1);
        if (line.starts_with(err)) found = "err:" + line.substr(err.size(), line.size() - err.size() - 1);
        if (!found.empty()) return true;
      }
      return false;
    });
    EXPECT_TRUE(arrived) << "no answer to " << id;
    return found;
  }

  // Every output line since the last call, in order.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(all_.begin() + static_cast<std::ptrdiff_t>(taken_), all_.end());
    taken_ = all_.size();
    return out;
  }
  // Waits until `n` lines are there that lines() has not given yet, then
  // gives every such line.
  std::vector<std::string> wait_lines(std::size_t n) {
    {
      std::unique_lock lock(mutex_);
      const bool arrived = cv_.wait_for(lock, 60s, [&] { return all_.size() - taken_ >= n; });
      EXPECT_TRUE(arrived) << "fewer than " << n << " lines";
    }
    return lines();
  }

  // Every output line so far, taken or not.
  std::vector<std::string> all_lines() {
    std::lock_guard lock(mutex_);
    return all_;
  }
  // Only the event lines among them.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (std::string& line : lines()) {
      if (line.starts_with(R"({"event":)")) out.push_back(std::move(line));
    }
    return out;
  }

  // The start-up sign-in as setup will run it: the stored session checked,
  // a valid one completed in the lifecycle and announced.
  CurrentUser start_up_sign_in() {
    return async::run_test(*runtime_, [&]() -> boost::asio::awaitable<CurrentUser> {
      const std::uint64_t generation = tokens_->generation();
      auto user = co_await fetch_current_user(*auth_);
      if (!user) co_return user;
      auto commit = co_await tokens_->commit_lock().lock();
      auto assembly = co_await tokens_->hooks()->lock_assembly_guard();
      if (tokens_->generation() != generation || !tokens_->current_refresh_token()) co_return user;
      auto write = tokens_->hooks()->begin_identity_write(tokens_->hooks()->begin_session_transition());
      if (!write) co_return user;
      co_await tokens_->hooks()->finish_identity_change(write->auth_epoch, write->transition, true);
      emit_logged_in(*shell_, SignedIn{*user, write->auth_epoch});
      co_return user;
    });
  }

  async::Runtime& runtime() { return *runtime_; }
  platform::Shell& shell() { return *shell_; }
  const std::shared_ptr<AuthState>& auth() const { return auth_; }
  const std::shared_ptr<token::TokenSession>& tokens() const { return tokens_; }
  const std::shared_ptr<vault::StrongholdSecretStore>& vault() const { return vault_; }
  const std::shared_ptr<async::ManualClock>& clock() const { return clock_; }
  session::AuthSessionLeaseRegistry& leases() { return leases_; }
  std::uint64_t auth_epoch() const { return leases_.lifecycle().epoch(); }

 private:
  void read_lines() {
    std::string line;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out_[0], buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line.push_back(buffer[i]);
          continue;
        }
        std::lock_guard lock(mutex_);
        all_.push_back(std::exchange(line, {}));
        cv_.notify_all();
      }
    }
  }

  // Dropped before the bridge: tasks it drops still answer through it.
  std::unique_ptr<async::Runtime> runtime_ =
      std::make_unique<async::Runtime>(async::Runtime::Options{.workers = 2, .blocking_threads = 2});
  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> all_;
  std::size_t taken_ = 0;
  int next_id_ = 0;

  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  session::AuthLifecycleWord word_;
  session::AuthSessionLeaseRegistry leases_{word_};
  session::AssemblyGuard guard_;
  std::shared_ptr<vault::StrongholdSecretStore> vault_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::shared_ptr<session::ShellAuthSessionHooks> hooks_;
  std::shared_ptr<token::TokenSession> tokens_;
  std::shared_ptr<AuthState> auth_;
  registry::FeatureRegistry registry_;
};

}  // namespace sorvane::auth::testing

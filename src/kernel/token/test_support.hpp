#pragma once
// Test support: tokens with chosen claims, a vault in a temporary folder
// whose file writes fail on demand, and session hooks that record what the
// token session asks of them.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/text/base64.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/auth_session_hooks.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/token_error.hpp"
#include "kernel/transport/error_details.hpp"
#include "platform/credentials/credential_store.hpp"

namespace sorvane::token {

// Readable failures in test output.
inline void PrintTo(const TokenError& e, std::ostream* os) { *os << e.display(); }

}  // namespace sorvane::token

namespace sorvane::token::testing {

inline std::string base64url(std::string_view bytes) {
  return text::encode_base64(bytes, text::Base64Alphabet::url, false);
}

// A token whose claims are the given JSON object text; `tag` keeps tokens of
// equal claims apart.
inline std::string jwt(std::string_view claims_json, std::string_view tag = "sig") {
  return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims_json) + "." + std::string(tag);
}

inline std::string jwt_at(std::string_view sub, std::int64_t iat, std::int64_t exp, std::string_view tag = "sig") {
  return jwt(R"({"sub":")" + std::string(sub) + R"(","iat":)" + std::to_string(iat) + R"(,"exp":)" +
                 std::to_string(exp) + "}",
             tag);
}

// The disk, with write failures on demand; it notes the thread of each
// write.
class FaultyFiles final : public vault::VaultFiles {
 public:
  std::expected<void, fs::IoError> write_file(const std::filesystem::path& path, std::string_view bytes) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_write;
      write_threads_.push_back(std::this_thread::get_id());
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    ++writes_;
    if (failing_ > 0) {
      --failing_;
      return std::unexpected(fs::IoError::from_errno(ENOSPC));
    }
    return vault::VaultFiles::write_file(path, bytes);
  }
  void fail_next(int n) {
    std::lock_guard lock(mutex_);
    failing_ = n;
  }
  void set_on_write(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_write = std::move(hook);
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<std::thread::id> write_threads() {
    std::lock_guard lock(mutex_);
    return write_threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> write_threads_;
  int failing_ = 0;
  int writes_ = 0;
  std::function<void()> on_write;
};

// A vault in a fresh temporary folder, removed with the object.
class TempVault {
 public:
  TempVault() { store_ = vault::load_vault(dir_ / "vault.snap", keys_, vault::VaultEnv{{}, {}, {}, files_}); }
  ~TempVault() { store_.reset(); }
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;

  const std::shared_ptr<vault::StrongholdSecretStore>& store() const { return store_; }
  FaultyFiles& files() { return *files_; }
  std::optional<vault::TokenPair> tokens() const { return store_->vault_tokens().value(); }
  // What a restart would find in the file.
  std::optional<vault::TokenPair> tokens_on_disk() {
    auto reopened = vault::load_vault(dir_ / "vault.snap", keys_, vault::VaultEnv{{}, {}, {}, files_});
    return reopened->vault_tokens().value();
  }

 private:
  fs::testing::TempDir dir_;
  std::shared_ptr<platform::MemoryCredentialStore> creds_ = std::make_shared<platform::MemoryCredentialStore>();
  vault::CredentialKeyStore keys_{creds_};
  std::shared_ptr<FaultyFiles> files_ = std::make_shared<FaultyFiles>();
  std::shared_ptr<vault::StrongholdSecretStore> store_;
};

// The session's blocking pool in tests: one thread whose id is known, so a
// test can tell that the vault writes ran there and not on a runtime
// worker.
class OneThreadBlockingPool {
 public:
  OneThreadBlockingPool() {
    std::promise<std::thread::id> id;
    auto known = id.get_future();
    EXPECT_TRUE(runtime_.blocking().post([&id] { id.set_value(std::this_thread::get_id()); }));
    thread_ = known.get();
  }
  async::BlockingPool blocking() { return runtime_.blocking(); }

  // Every vault write ran on this pool, or on `setup_thread` (the test's
  // own writes while it arranges things).
  void expect_vault_writes_here(FaultyFiles& files, std::thread::id setup_thread) const {
    for (std::thread::id id : files.write_threads()) {
      EXPECT_TRUE(id == thread_ || id == setup_thread) << "a vault write ran on a runtime worker";
    }
  }

 private:
  async::Runtime runtime_{async::Runtime::Options{.workers = 1, .blocking_threads = 1}};
  std::thread::id thread_;
};

// Hooks that keep their own transition and epoch counters and log each call.
class RecordingHooks final : public AuthSessionHooks {
 public:
  std::uint64_t begin_session_transition() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("transition");
    return ++transition_;
  }
  boost::asio::awaitable<async::MutexGuard> lock_assembly_guard() override {
    record("assembly_guard");
    auto guard = co_await guard_.lock();
    if (on_assembly_guard) on_assembly_guard();
    co_return guard;
  }
  boost::asio::awaitable<void> run_logout_teardown() override {
    record("teardown");
    if (on_teardown) on_teardown();
    co_return;
  }
  std::expected<IdentityWrite, std::string> begin_identity_write(
      std::optional<std::uint64_t> expected_transition) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(expected_transition ? "identity_write" : "identity_write(forced)");
    if (refusal_) return std::unexpected(*refusal_);
    if (!expected_transition) {
      ++transition_;
    } else if (*expected_transition != transition_) {
      return std::unexpected(std::string("superseded"));
    }
    if (on_identity_write) on_identity_write();
    return IdentityWrite{++epoch_, transition_};
  }
  boost::asio::awaitable<void> finish_identity_change(std::uint64_t auth_epoch, std::uint64_t transition,
                                                      bool authenticated) override {
    record("finish " + std::to_string(auth_epoch) + "/" + std::to_string(transition) +
           (authenticated ? " in" : " out"));
    co_return;
  }

  void refuse(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::uint64_t epoch() {
    std::lock_guard lock(mutex_);
    return epoch_;
  }

  // Runs inside begin_identity_write, when the epoch is being raised.
  std::function<void()> on_identity_write;
  // Run once the assembly guard is held, and inside the teardown: whatever
  // happens there happens while the caller waits.
  std::function<void()> on_assembly_guard;
  std::function<void()> on_teardown;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::uint64_t transition_ = 0;
  std::uint64_t epoch_ = 0;
  std::optional<std::string> refusal_;
  async::Mutex guard_;
};

// What the session-end hook was told.
struct EndedSessions {
  struct Call {
    std::uint64_t auth_epoch;
    std::optional<transport::AccountSuspension> suspension;
  };
  std::mutex mutex;
  std::vector<Call> calls;

  auto hook() {
    return [this](std::uint64_t epoch, std::optional<transport::AccountSuspension> s) {
      std::lock_guard lock(mutex);
      calls.push_back({epoch, std::move(s)});
    };
  }
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// The tokens a test hands out, and the check that none of them reached a
// log line.
class SecretWatch {
 public:
  vault::TokenPair pair(std::string access, std::string refresh) {
    secrets_.push_back(access);
    secrets_.push_back(refresh);
    return vault::TokenPair{std::move(access), std::move(refresh)};
  }
  void expect_none_logged(const logging::LogCapture& capture) const {
    for (const std::string& secret : secrets_) EXPECT_FALSE(capture.contains(secret)) << secret;
  }

 private:
  std::vector<std::string> secrets_;
};

}  // namespace sorvane::token::testing

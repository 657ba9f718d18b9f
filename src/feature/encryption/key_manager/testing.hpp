#pragma once
// Test support: a KeyManager over a vault in a temporary folder, the real
// transport and the service double, with the replies of EncryptionService
// scripted by version and key.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "feature/encryption/key_manager/key_manager.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::encryption {

inline void PrintTo(const KeyManagerError& e, std::ostream* os) { *os << e.debug(); }

}  // namespace sorvane::encryption

namespace sorvane::encryption::testing {

inline constexpr std::string_view kGetMyDek = "sorvane.v1.EncryptionService/GetMyDek";
inline constexpr std::string_view kGetDekByVersion = "sorvane.v1.EncryptionService/GetDekByVersion";
inline constexpr std::string_view kRotateMyDek = "sorvane.v1.EncryptionService/RotateMyDek";

inline const vault::UserId kUser = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b").value();
inline const vault::UserId kOtherUser = ids::Uuid::parse("7d3c2b1a-0f9e-4d8c-b7a6-958473625140").value();

// A key of `n` bytes, each `fill` (32 bytes makes a valid key).
inline std::string key_text(std::uint8_t fill, std::size_t n = 32) { return std::string(n, static_cast<char>(fill)); }
inline vault::KeyBytes key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return vault::KeyBytes(bytes);
}

inline std::string b64(std::string_view bytes) { return text::encode_base64(bytes); }

// GetMyDek's and GetDekByVersion's reply messages, as the double takes them.
inline std::string dek_reply(std::int32_t version, std::string_view key, std::string_view extra = "") {
  return R"({"message":{"dekBytes":")" + b64(key) + R"(","dekVersion":)" + std::to_string(version) +
         std::string(extra) + "}}";
}
inline std::string error_reply(std::string_view code, std::string_view message = "refused") {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) + R"("}})";
}

// Tells the test about each finished call, on the calling task, before the
// call returns to its caller.
class HookObserver final : public transport::TransportObserver {
 public:
  void on_response_received(bool) override {}
  void on_upgrade_required(v1::UpgradeRequired) override {}
  void on_rpc_completed(const transport::RpcCompletion& completion) override {
    std::function<void(const transport::RpcCompletion&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(completion);
  }
  void set(std::function<void(const transport::RpcCompletion&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  std::function<void(const transport::RpcCompletion&)> hook_;
};

class KeyServiceTest : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    transport_ = transport::new_http_auth_transport(service().base_url(), std::chrono::seconds(2),
                                                    std::chrono::seconds(10), observer_);
    km_ = make_key_manager(kUser);
  }
  void TearDown() override {
    // Keys travel only inside the service's replies and the sealed vault.
    for (const std::string& key : keys_) {
      EXPECT_FALSE(capture_.contains(b64(key))) << "a key reached a log line";
      EXPECT_FALSE(capture_.contains(text::lower_hex({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()})))
          << "a key reached a log line";
    }
    EXPECT_FALSE(capture_.contains(kToken)) << "the token reached a log line";
  }

  std::shared_ptr<KeyManager> make_key_manager(const vault::UserId& user) {
    return std::make_shared<KeyManager>(transport_, vault_.store(), user, blocking_.blocking());
  }

  // Remembers the key, so that TearDown can look for it in the log.
  std::string key(std::uint8_t fill, std::size_t n = 32) {
    keys_.push_back(key_text(fill, n));
    return keys_.back();
  }
  void script_my_dek(std::int32_t version, std::uint8_t fill, std::size_t n = 32) {
    script(kGetMyDek, dek_reply(version, key(fill, n)));
  }
  // In the vault as an earlier sign-in would have left it.
  void store_in_vault(const vault::UserId& user, std::int32_t version, std::uint8_t fill) {
    key(fill);
    ASSERT_TRUE(vault_.store()->vault_store_dek(user, version, key_of(fill)));
  }
  std::optional<vault::KeyBytes> in_vault(std::int32_t version, const vault::UserId& user = kUser) {
    auto found = vault_.store()->vault_dek_for_version(user, version);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }

  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }
  DekStatus status(const std::shared_ptr<KeyManager>& km) {
    return run([&] { return km->dek_status(); });
  }

  static constexpr std::string_view kToken = "access-token-1";

  logging::LogCapture capture_;
  token::testing::OneThreadBlockingPool blocking_;
  token::testing::TempVault vault_;
  std::shared_ptr<HookObserver> observer_ = std::make_shared<HookObserver>();
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::shared_ptr<KeyManager> km_;
  std::vector<std::string> keys_;
};

}  // namespace sorvane::encryption::testing

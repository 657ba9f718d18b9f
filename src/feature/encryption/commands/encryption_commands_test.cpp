// The two key commands' bodies over a real key manager, token session,
// vault and the service double.

#include "feature/encryption/commands/encryption_commands.hpp"

#include <gtest/gtest.h>

#include "feature/encryption/key_manager/testing.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::encryption {
namespace {

using boost::asio::awaitable;
using testing::kGetMyDek;
using testing::kRotateMyDek;
using testing::kUser;

constexpr std::int64_t kNow = 1'700'000'000;  // the manual clock's wall time

class EncryptionCommandsTest : public testing::KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    tokens_ =
        token::new_token_session(transport_, vault_.store(), std::make_shared<token::testing::RecordingHooks>(),
                                 blocking_.blocking(), {std::make_shared<async::ManualClock>(), [] { return 0u; }});
  }

  void sign_in() {
    access_ = token::testing::jwt_at(kUser.to_string(), kNow, kNow + 900, "access-token-1");
    tokens_->set_token_pair(vault::TokenPair{access_, "refresh-1"});
    store_in_vault(kUser, 1, 0x01);
    ASSERT_TRUE(run([&] { return km_->on_login(access_); }));
    run([&] { return slot_->publish(km_); });
  }

  std::expected<std::string, std::string> status() {
    auto s = run([&] { return encrypted_sync_status(slot_); });
    if (!s) return std::unexpected(s.error());
    std::string out;
    EXPECT_TRUE(write_reply(out, *s));
    return out;
  }
  std::expected<std::int32_t, std::string> rotate(std::string password = "pw") {
    return run([&] { return rotate_my_dek(slot_, tokens_, password); });
  }
  void script_rotation(std::int32_t rotated_to, std::int32_t served, std::size_t key_bytes = 32) {
    script(kRotateMyDek, R"({"message":{"newDekVersion":)" + std::to_string(rotated_to) + "}}");
    script_my_dek(served, static_cast<std::uint8_t>(served), key_bytes);
  }

  std::shared_ptr<token::TokenSession> tokens_;
  std::shared_ptr<KeyManagerSlot> slot_ = std::make_shared<KeyManagerSlot>();
  std::string access_;
};

TEST_F(EncryptionCommandsTest, SignedOut) {
  EXPECT_EQ(status(), std::unexpected(std::string(kNotSignedInText)));
  // The token comes first, also when the slot is filled.
  run([&] { return slot_->publish(km_); });
  EXPECT_EQ(rotate(), std::unexpected("未登录（取 access token 失败）: 未登录"));
  EXPECT_EQ(run([&] { return rotate_my_dek(slot_, nullptr, "pw"); }),
            std::unexpected("未登录（取 access token 失败）: 未登录"));
  EXPECT_TRUE(recorded(kRotateMyDek).empty());
}

TEST_F(EncryptionCommandsTest, StatusKeepsItsKeyOrder) {
  run([&] { return slot_->publish(km_); });
  EXPECT_EQ(status(), R"({"current_dek_version":null,"historical_versions":[],"has_active_dek":false})");
  script(testing::kGetDekByVersion, testing::dek_reply(-1, key(0x0f)));
  ASSERT_TRUE(run([&] { return km_->dek_for_version(-1, std::nullopt); }));
  EXPECT_EQ(status(), R"({"current_dek_version":null,"historical_versions":[-1],"has_active_dek":false})");
}

TEST_F(EncryptionCommandsTest, RotationAndItsFailureTexts) {
  sign_in();
  EXPECT_EQ(status(), R"({"current_dek_version":1,"historical_versions":[],"has_active_dek":true})");

  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  } failures[] = {
      {"wrong password", [&] { script(kRotateMyDek, testing::error_reply("permission_denied")); }, "密码错误"},
      {"service down", [&] { script(kRotateMyDek, testing::error_reply("unavailable")); },
       "RPC 调用失败: RPC 失败 code=Unavailable reason=None"},
      {"GetMyDek fails",
       [&] {
         script_rotation(4, 4);
         script(kGetMyDek, testing::error_reply("internal"));
       },
       "RPC 调用失败: RPC 失败 code=Internal reason=None"},
      {"another version", [&] { script_rotation(4, 3); }, std::string(kNoActiveDekText)},
      {"short key", [&] { script_rotation(4, 4, 16); }, std::string(kNoActiveDekText)},
      {"vault refuses",
       [&] {
         script_rotation(4, 4);
         vault_.files().fail_next(1);
       },
       "vault 操作失败: 存储 IO：No space left on device"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    f.arrange();
    EXPECT_EQ(rotate(), std::unexpected(f.expected));
    EXPECT_EQ(status(), R"({"current_dek_version":1,"historical_versions":[],"has_active_dek":true})");
  }

  script_rotation(2, 2);
  EXPECT_EQ(rotate("correct horse"), 2);
  EXPECT_EQ(status(), R"({"current_dek_version":2,"historical_versions":[1],"has_active_dek":true})");
  auto calls = recorded(kRotateMyDek);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().find("request")->find("password")->as_string(), "correct horse");
  EXPECT_EQ(calls.back().find("headers")->find("authorization")->as_string(), "Bearer " + access_);
  EXPECT_FALSE(capture_.contains("correct horse"));
}

// The sign-out teardown empties the slot with its write lock: a rotation
// under way keeps the slot's read lock to its end, so the teardown waits.
TEST_F(EncryptionCommandsTest, TeardownWaitsForARotation) {
  sign_in();
  script_rotation(2, 2);
  std::optional<async::JoinHandle<std::optional<std::int32_t>>> teardown;
  observer_->set([&](const transport::RpcCompletion& c) {
    if (!c.operation.ends_with("RotateMyDek")) return;
    // Between the rotation's two service calls.
    teardown = async::spawn(rt_.executor(), "teardown", [&]() -> awaitable<std::optional<std::int32_t>> {
      auto taken = co_await slot_->take();
      co_return (co_await taken->dek_status()).active_version;
    });
  });
  EXPECT_EQ(rotate(), 2);
  ASSERT_TRUE(teardown);
  auto emptied_at = run([&] { return teardown->join(); });
  ASSERT_TRUE(emptied_at);
  EXPECT_EQ(*emptied_at, 2) << "the slot was emptied before the rotation installed its key";
  EXPECT_EQ(status(), std::unexpected(std::string(kNotSignedInText)));
}

}  // namespace
}  // namespace sorvane::encryption

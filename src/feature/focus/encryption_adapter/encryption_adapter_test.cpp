// The account's sealing context over a real key manager, vault and the
// service double.

#include "feature/focus/encryption_adapter/encryption_adapter.hpp"

#include <gtest/gtest.h>

#include "feature/encryption/key_manager/testing.hpp"
#include "feature/encryption/stored_constants.hpp"

namespace sorvane::focus {
namespace {

using boost::asio::awaitable;
using encryption::KeyManagerError;
using encryption::testing::key_of;
using encryption::testing::kGetDekByVersion;
using encryption::testing::kUser;

constexpr std::string_view kLabel = encryption::kNotePayloadLabel;

class EncryptionAdapterTest : public encryption::testing::KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    adapter_ = std::make_shared<EncryptionAdapter>(km_, kUser);
  }

  // Signs in with the vault holding `version`.
  void sign_in(std::int32_t version, std::uint8_t fill) {
    store_in_vault(kUser, version, fill);
    ASSERT_TRUE(run([&] { return km_->on_login(std::string(kToken)); }));
  }
  EncryptionAdapter::Result<EncryptedPayload> encrypt(std::string_view plaintext,
                                                      std::shared_ptr<EncryptionAdapter> a = nullptr) {
    a = a ? a : adapter_;
    return run([&] { return a->encrypt_field(plaintext, kLabel); });
  }
  EncryptionAdapter::Result<std::string> decrypt(const EncryptedPayload& p, bool text = false,
                                                 std::string_view label = kLabel) {
    return run([&]() -> awaitable<EncryptionAdapter::Result<std::string>> {
      if (text)
        co_return co_await adapter_->decrypt_field_text(p.ciphertext, p.nonce, label, std::string(kToken),
                                                        p.dek_version);
      co_return co_await adapter_->decrypt_field(p.ciphertext, p.nonce, label, std::string(kToken), p.dek_version);
    });
  }
  // Sealed elsewhere (another device, an earlier key) under `fill`.
  EncryptedPayload sealed_with(std::int32_t version, std::uint8_t fill, std::string_view plaintext) {
    auto blob = seal_field_plaintext(plaintext, key_of(fill), version, kUser, kLabel, vault::os_random_source());
    return {blob->ciphertext, blob->nonce, blob->dek_version};
  }
  std::string display_of(const EncryptionAdapter::Result<std::string>& r) { return r ? "" : r.error().display(); }

  std::shared_ptr<EncryptionAdapter> adapter_;
};

TEST_F(EncryptionAdapterTest, SealsWithTheActiveKeyAndOpens) {
  sign_in(3, 0x03);
  auto sealed = encrypt("{\"title\":\"x\"}");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->dek_version, 3);
  EXPECT_EQ(decrypt(*sealed), "{\"title\":\"x\"}");
  EXPECT_EQ(display_of(decrypt(*sealed, false, encryption::kNoteTopicPayloadLabel)),
            "focus enc: codec: AEAD 解密失败（auth tag 不匹配 / DEK 不对 / AAD 不符）");
  EXPECT_TRUE(recorded(kGetDekByVersion).empty());
}

TEST_F(EncryptionAdapterTest, OlderVersionsOpenThroughTheKeyManager) {
  sign_in(4, 0x04);
  const EncryptedPayload old = sealed_with(3, 0x03, "older");
  script(kGetDekByVersion, encryption::testing::dek_reply(3, key(0x03)));
  EXPECT_EQ(decrypt(old), "older");
  ASSERT_EQ(recorded(kGetDekByVersion).size(), 1u);
  EXPECT_EQ(decrypt(old), "older") << "kept in memory";
  EXPECT_EQ(recorded(kGetDekByVersion).size(), 1u);

  const EncryptedPayload lost = sealed_with(2, 0x02, "lost");
  script(kGetDekByVersion, encryption::testing::error_reply("not_found", "gone"));
  EXPECT_EQ(display_of(decrypt(lost)), "focus enc: key_manager: RPC 调用失败: RPC 失败 code=Unknown reason=None");
}

TEST_F(EncryptionAdapterTest, WithoutAnActiveKeyOnlyOpening) {
  EXPECT_EQ(encrypt("x").error().display(), "focus enc: key_manager: " + std::string(encryption::kNoActiveDekText));
  store_in_vault(kUser, 1, 0x01);
  EXPECT_EQ(decrypt(sealed_with(1, 0x01, "from the vault")), "from the vault");
}

TEST_F(EncryptionAdapterTest, TextFieldsMustBeUtf8) {
  sign_in(1, 0x01);
  const EncryptedPayload bad = sealed_with(1, 0x01, "\xff\xfe");
  EXPECT_EQ(decrypt(bad), "\xff\xfe") << "bytes open as bytes";
  EXPECT_EQ(display_of(decrypt(bad, true)), "focus enc: plaintext utf8 解码失败");
  EXPECT_EQ(decrypt(sealed_with(1, 0x01, "文本"), true), "文本");
}

TEST_F(EncryptionAdapterTest, AFailingRandomSourceSealsNothing) {
  sign_in(1, 0x01);
  auto broken = std::make_shared<EncryptionAdapter>(
      km_, kUser, [](std::span<std::uint8_t>) -> std::expected<void, std::string> { return std::unexpected("down"); });
  auto sealed = encrypt("x", broken);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().display(), "focus enc: codec: nonce 随机生成失败");
  const cmd_ctx::CmdError e = cmd_error_encryption(sealed.error());
  EXPECT_EQ(e, (cmd_ctx::CmdError{"encryption_error", "focus enc: codec: nonce 随机生成失败", std::nullopt}));
  EXPECT_EQ(EncryptionAdapterError{{EncryptionAdapterError::KeyManager{KeyManagerError::revoked()}}}.debug(),
            "KeyManager(Revoked)");
  EXPECT_EQ(run([&] { return broken->seal_title("title"); }), std::nullopt);
}

TEST_F(EncryptionAdapterTest, SpooledTitles) {
  auto open = [&](EncryptedPayload p) { return run([&] { return adapter_->open_title(p); }); };
  auto spooled = [&](std::int32_t version, std::uint8_t fill, std::string_view title) {
    auto blob = seal_field_plaintext(title, key_of(fill), version, kUser, encryption::kSpoolTitleLabel,
                                     vault::os_random_source());
    return EncryptedPayload{blob->ciphertext, blob->nonce, version};
  };
  EXPECT_EQ(run([&] { return adapter_->seal_title("t"); }), std::nullopt) << "no active key";
  sign_in(1, 0x01);
  auto sealed = run([&] { return adapter_->seal_title("窗口"); });
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open(*sealed), (TitleOpen{TitleOpen::Kind::Title, "窗口"}));

  EncryptedPayload tampered = *sealed;
  tampered.ciphertext[0] ^= 1;
  EXPECT_EQ(open(tampered).kind, TitleOpen::Kind::Unreadable);
  EXPECT_EQ(open(spooled(1, 0x01, "\xc3")).kind, TitleOpen::Kind::Unreadable);
  EXPECT_EQ(open(sealed_with(1, 0x01, "another label")).kind, TitleOpen::Kind::Unreadable);

  script(kGetDekByVersion, encryption::testing::dek_reply(9, key(0x09)));
  EXPECT_EQ(open(spooled(9, 0x09, "later")).kind, TitleOpen::Kind::KeyUnavailable);
  EXPECT_TRUE(recorded(kGetDekByVersion).empty()) << "opening a title never calls the service";
  store_in_vault(kUser, 9, 0x09);
  EXPECT_EQ(open(spooled(9, 0x09, "later")), (TitleOpen{TitleOpen::Kind::Title, "later"}));
}

TEST_F(EncryptionAdapterTest, FileKeySecretFollowsVersionOneAndTheUser) {
  auto derive = [&](const std::shared_ptr<EncryptionAdapter>& a) {
    return run([&] { return a->derive_file_key_hmac_key(std::string(kToken)); });
  };
  sign_in(1, 0x01);
  auto before = derive(adapter_);
  ASSERT_TRUE(before);

  script(encryption::testing::kRotateMyDek, R"({"message":{"newDekVersion":2}})");
  script_my_dek(2, 0x02);
  ASSERT_TRUE(run([&] { return km_->rotate_dek("pw", std::string(kToken)); }));
  EXPECT_EQ(derive(adapter_), before) << "unchanged by a rotation";

  // A later sign-in whose vault no longer holds version 1 fetches it.
  ASSERT_TRUE(vault_.store()->vault_remove_dek(kUser, 1));
  km_ = make_key_manager(kUser);
  ASSERT_TRUE(run([&] { return km_->on_login(std::string(kToken)); }));
  script(kGetDekByVersion, encryption::testing::dek_reply(1, key(0x01)));
  EXPECT_EQ(derive(std::make_shared<EncryptionAdapter>(km_, kUser)), before);

  auto other = derive(std::make_shared<EncryptionAdapter>(km_, encryption::testing::kOtherUser));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *before);

  script(kGetDekByVersion, encryption::testing::error_reply("unavailable"));
  auto none = derive(std::make_shared<EncryptionAdapter>(make_key_manager(encryption::testing::kOtherUser),
                                                         encryption::testing::kOtherUser));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "encryption_error");
  EXPECT_EQ(none.error().message, "focus enc: key_manager: RPC 调用失败: RPC 失败 code=Unavailable reason=None");
}

}  // namespace
}  // namespace sorvane::focus

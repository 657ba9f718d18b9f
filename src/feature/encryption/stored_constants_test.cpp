// The constants of stored data against answers made outside this code:
// known_answers.mjs types the texts by hand and computes with Node's crypto.
// A failure here means a value sealed by another build no longer opens: the
// constant is wrong, not the answer.

#include "feature/encryption/stored_constants.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::encryption {
namespace {

const ids::Uuid kUser = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b").value();
constexpr std::string_view kTagId = "5f0e3c1a-2b4d-4c6e-8f10-123456789abc";
constexpr std::string_view kRuleId = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f00112233";

vault::KeyBytes known_key() {
  std::array<std::uint8_t, 32> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i);
  return vault::KeyBytes(bytes);
}

std::string hex(std::span<const std::uint8_t> bytes) { return text::lower_hex(bytes); }

// The account of the answers: version 1 is the known key, the nonce is
// 00..0b.
class KnownAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vault_.store()->vault_store_dek(kUser, 1, known_key()));
    ASSERT_TRUE(async::run_test(rt_, [&] { return km_->on_login_offline(); }));
  }

  async::Runtime rt_{{.workers = 1}};
  token::testing::OneThreadBlockingPool blocking_;
  token::testing::TempVault vault_;
  std::shared_ptr<KeyManager> km_ = std::make_shared<KeyManager>(
      transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", transport::kConnectTimeout,
                                                    transport::kMainRequestTimeout),
      vault_.store(), kUser, blocking_.blocking());
  focus::EncryptionAdapter adapter_{km_, kUser, [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
                                      for (std::size_t i = 0; i < out.size(); ++i)
                                        out[i] = static_cast<std::uint8_t>(i);
                                      return {};
                                    }};
};

TEST_F(KnownAnswers, SealedFields) {
  const struct {
    std::string label;
    const char* sealed;
  } cases[] = {
      {std::string(kAppUsageWindowTitleLabel), "1e9448931cd24558b0d87a67c8481ecd657bd692179269bb6279dd3f"},
      {std::string(kAppUsageDocumentNameLabel), "1e9448931cd24558b0d87a674a1a0155555886b12d35a3273dbb59b9"},
      {std::string(kSpoolTitleLabel), "1e9448931cd24558b0d87a6762a34ce493ccb9395d83595be8ac1392"},
      {std::string(kNotePayloadLabel), "1e9448931cd24558b0d87a677086c9106ebd4b46450e30b55b827f64"},
      {std::string(kNoteTopicPayloadLabel), "1e9448931cd24558b0d87a67574477fcd79545728bdef14ea791d473"},
      {std::string(kToolboxTodoPayloadLabel), "1e9448931cd24558b0d87a67042615dce1994ba4667109ccbeb1e2f8"},
      {std::string(kToolboxReminderPayloadLabel), "1e9448931cd24558b0d87a67f998bac463ec5f3187ac82fe884cfea6"},
      {std::string(kToolboxSessionPayloadLabel), "1e9448931cd24558b0d87a67dcf3a96451ad32d1680b31d22db43a05"},
      {activity_tag_payload_label(kTagId), "1e9448931cd24558b0d87a67b967d6def1e9b4316b6157fa3da9b9a2"},
      {activity_tag_rule_payload_label(kRuleId, kTagId), "1e9448931cd24558b0d87a677ade2ca31dc5b34b05731ef57fff96db"},
      {calendar_payload_label("calendar_items_local", "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"),
       "1e9448931cd24558b0d87a67d03b850417495374670cd679c2042f65"},
      {restore_confirmation_label("bk-2024-06-01"), "1e9448931cd24558b0d87a67bcb0037afd8cd2197aea6cf05806070d"},
  };
  for (const auto& c : cases) {
    auto sealed = async::run_test(rt_, [&] { return adapter_.encrypt_field(R"({"schema":1})", c.label); });
    ASSERT_TRUE(sealed) << c.label;
    EXPECT_EQ(hex(sealed->ciphertext), c.sealed) << c.label;
    EXPECT_EQ(hex(sealed->nonce), "000102030405060708090a0b");
    EXPECT_EQ(sealed->dek_version, 1);
  }
}

TEST_F(KnownAnswers, FileKeySecretAndFileKeyId) {
  auto secret = async::run_test(rt_, [&] { return adapter_.derive_file_key_hmac_key(std::nullopt); });
  ASSERT_TRUE(secret);
  EXPECT_EQ(hex(secret->bytes()), "1306ade06eb4fcddf638abd6aee4d66eac0b31c6579c5a5cdd5b9c849a48d0e8");

  // The file-key material of one file under the file label, its HMAC, and
  // the id's text form.
  std::string material;
  for (std::string_view part : {kFileMaterialLabel, std::string_view("com.example.editor"),
                                std::string_view("chapter one.txt"), std::string_view()}) {
    const auto n = static_cast<std::uint32_t>(part.size());
    for (int shift = 24; shift >= 0; shift -= 8) material += static_cast<char>((n >> shift) & 0xff);
    material += part;
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  ASSERT_NE(HMAC(EVP_sha256(), secret->data(), 32, reinterpret_cast<const unsigned char*>(material.data()),
                 material.size(), digest.data(), &len),
            nullptr);
  ids::Uuid::Bytes first{};
  std::copy_n(digest.begin(), kFileKeyIdBytes, first.begin());
  const std::string id = ids::Uuid(first).to_string();
  EXPECT_EQ(id.size(), kFileKeyIdLength);
  EXPECT_EQ(id, "a3d709d8-6f24-9e26-5510-e7ac107ce3f2");
}

TEST(StoredConstants, CalendarLabelsDropTheLocalEnding) {
  EXPECT_EQ(calendar_payload_label("calendar_items_local", "id-1"), "sorvane:v1:calendar_items.payload:id-1");
  EXPECT_EQ(calendar_payload_label("calendar_items", "id-1"), "sorvane:v1:calendar_items.payload:id-1");
}

}  // namespace
}  // namespace sorvane::encryption

// Sealing and opening one field with a key in hand.

#include "feature/focus/encryption_adapter/field_cipher.hpp"

#include <gtest/gtest.h>

#include <set>

#include "feature/encryption/stored_constants.hpp"

namespace sorvane::focus {
namespace {

const ids::Uuid kUser = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b").value();
const ids::Uuid kOther = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5c").value();

vault::KeyBytes key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return vault::KeyBytes(bytes);
}

const NonceSource kRandom = vault::os_random_source();
const vault::KeyBytes kKey = key_of(0x5a);

v1::EncryptedBlob seal(std::string_view plaintext, std::string_view label = encryption::kNotePayloadLabel) {
  auto blob = seal_field_plaintext(plaintext, kKey, 7, kUser, label, kRandom);
  EXPECT_TRUE(blob);
  return blob.value_or(v1::EncryptedBlob{});
}

TEST(FieldCipher, AssociatedDataIsTagUserLabel) {
  const auto aad = field_aad(kUser, encryption::kNotePayloadLabel);
  ASSERT_EQ(aad.size(), encryption::kNotePayloadLabel.size() + 26);
  EXPECT_EQ(std::string(aad.begin(), aad.begin() + 10), "sorvane:v1");
  EXPECT_TRUE(std::equal(kUser.bytes().begin(), kUser.bytes().end(), aad.begin() + 10));
  EXPECT_EQ(std::string(aad.begin() + 26, aad.end()), encryption::kNotePayloadLabel);
}

TEST(FieldCipher, SealsAndOpens) {
  for (std::string_view plaintext : {std::string_view(""), std::string_view("标题 with \0 inside", 20)}) {
    const auto blob = seal(plaintext);
    EXPECT_EQ(blob.ciphertext.size(), plaintext.size() + kFieldTagSize);
    EXPECT_EQ(blob.nonce.size(), kFieldNonceSize);
    EXPECT_EQ(blob.dek_version, 7);
    EXPECT_EQ(blob.aad_hint, encryption::kNotePayloadLabel);
    EXPECT_EQ(open_field_ciphertext(blob, kKey, kUser, encryption::kNotePayloadLabel), plaintext);
  }
}

TEST(FieldCipher, EverySealDrawsItsOwnNonce) {
  std::set<std::vector<std::uint8_t>> nonces;
  std::set<std::vector<std::uint8_t>> ciphertexts;
  for (int i = 0; i < 3; ++i) {
    const auto blob = seal("same");
    nonces.insert(blob.nonce);
    ciphertexts.insert(blob.ciphertext);
  }
  EXPECT_EQ(nonces.size(), 3u);
  EXPECT_EQ(ciphertexts.size(), 3u);
}

TEST(FieldCipher, ValuesOpenOnlyWhereTheyWereSealed) {
  const auto blob = seal("secret", encryption::activity_tag_payload_label("tag-1"));
  const std::string label = encryption::activity_tag_payload_label("tag-1");
  auto with = [&](auto change) {
    v1::EncryptedBlob b = blob;
    change(b);
    return b;
  };
  const struct {
    const char* name;
    v1::EncryptedBlob blob;
    vault::KeyBytes key;
    ids::Uuid user;
    std::string label;
  } cases[] = {
      {"another record's label", blob, kKey, kUser, encryption::activity_tag_payload_label("tag-2")},
      {"another column's label", with([](auto& b) { b.aad_hint.clear(); }), kKey, kUser,
       std::string(encryption::kNotePayloadLabel)},
      {"another account", blob, kKey, kOther, label},
      {"another key", blob, key_of(0x5b), kUser, label},
      {"11-byte nonce", with([](auto& b) { b.nonce.pop_back(); }), kKey, kUser, label},
      {"13-byte nonce", with([](auto& b) { b.nonce.push_back(0); }), kKey, kUser, label},
      {"15-byte ciphertext", with([](auto& b) { b.ciphertext.resize(15); }), kKey, kUser, label},
      {"altered byte", with([](auto& b) { b.ciphertext[0] ^= 1; }), kKey, kUser, label},
      {"altered tag", with([](auto& b) { b.ciphertext.back() ^= 0x80; }), kKey, kUser, label},
      // The received hint never decides the label; a differing one fails.
      {"hint of another label", with([](auto& b) { b.aad_hint = "sorvane:v1:notes.payload"; }), kKey, kUser, label},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_field_ciphertext(c.blob, c.key, c.user, c.label), std::unexpected(FieldCodecError::DecryptFailed))
        << c.name;
  }
  EXPECT_EQ(open_field_ciphertext(with([](auto& b) { b.aad_hint.clear(); }), kKey, kUser, label), "secret")
      << "a value without a hint opens under the caller's label";
}

TEST(FieldCipher, NoNonceNoSeal) {
  int calls = 0;
  NonceSource failing = [&](std::span<std::uint8_t>) -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected(std::string("no entropy"));
  };
  EXPECT_EQ(seal_field_plaintext("x", kKey, 1, kUser, encryption::kNotePayloadLabel, failing),
            std::unexpected(FieldCodecError::NonceFailed));
  EXPECT_EQ(calls, 1);
}

TEST(FieldCipher, ErrorTexts) {
  EXPECT_EQ(display(FieldCodecError::EncryptFailed), "AEAD 加密失败");
  EXPECT_EQ(display(FieldCodecError::DecryptFailed), "AEAD 解密失败（auth tag 不匹配 / DEK 不对 / AAD 不符）");
  EXPECT_EQ(display(FieldCodecError::NonceFailed), "nonce 随机生成失败");
  EXPECT_EQ(debug(FieldCodecError::DecryptFailed), "DecryptFailed");
}

}  // namespace
}  // namespace sorvane::focus

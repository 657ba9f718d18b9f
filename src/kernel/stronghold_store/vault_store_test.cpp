#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>

#include "kernel/logging/testing.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/seal.hpp"

namespace sorvane::vault {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kService = platform::kAppIdentifier;
constexpr UserId kAlice{{0x01, 0x8f, 0, 0, 0, 0, 0x70, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xa1}};
constexpr UserId kBob{{0x01, 0x8f, 0, 0, 0, 0, 0x70, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xb0}};

KeyBytes key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b;
  b.fill(fill);
  return KeyBytes(b);
}

std::string hex_of(const KeyBytes& key) { return text::lower_hex(key.bytes()); }

// The disk, with failures on demand.
class FaultyFiles : public VaultFiles {
 public:
  struct Fault {
    int count = 0;  // the next `count` calls fail
    std::errc error = std::errc::permission_denied;
    int calls = 0;
    bool hit() {
      ++calls;
      if (count == 0) return false;
      --count;
      return true;
    }
  };
  Fault read, write, rename_fault;

  std::expected<std::string, std::error_code> read_file(const stdfs::path& path) override {
    if (read.hit()) return std::unexpected(std::make_error_code(read.error));
    return VaultFiles::read_file(path);
  }
  std::expected<void, fs::IoError> write_file(const stdfs::path& path, std::string_view bytes) override {
    if (write.hit()) return std::unexpected(fs::IoError::from_errno(static_cast<int>(write.error)));
    return VaultFiles::write_file(path, bytes);
  }
  std::error_code rename(const stdfs::path& from, const stdfs::path& to) override {
    if (rename_fault.hit()) return std::make_error_code(rename_fault.error);
    return VaultFiles::rename(from, to);
  }
};

constexpr int kForever = 1 << 30;

class VaultTest : public ::testing::Test {
 public:
  void SetUp() override {
    temp_.emplace();
    dir_ = temp_->path();
    path_ = dir_ / "vault.snap";
  }
  void TearDown() override { temp_.reset(); }

  VaultEnv env() {
    return VaultEnv{
        [this](std::chrono::milliseconds d) { sleeps_.push_back(d); },
        [this] { return now_; },
        [this](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
          if (random_throws_) throw std::runtime_error("generator fault");
          if (random_fails_) return std::unexpected("no entropy");
          return os_random_source()(out);
        },
        files_,
    };
  }
  std::shared_ptr<StrongholdSecretStore> open() {
    sleeps_.clear();
    return load_vault(path_, keys_, env());
  }

  KeyBytes vault_key() const {
    auto hex = creds_->raw(kService, kVaultKeyAccount).value();
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < 32; ++i)
      b[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return KeyBytes(b);
  }
  std::string file_bytes() const { return file_bytes(path_); }
  static std::string file_bytes(const stdfs::path& p) { return fs::testing::read_file(p); }
  // The JSON text inside the vault file.
  std::string plaintext() const {
    auto text = vault::open(vault_key(), file_bytes());
    EXPECT_TRUE(text.has_value()) << "vault file does not open";
    return text.value_or("");
  }
  void put(std::string_view bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  void put_sealed(std::string_view text, const KeyBytes& key) const {
    Nonce nonce{};
    nonce[0] = 9;
    put(seal(key, nonce, text).value());
  }
  void put_sealed(std::string_view text) {
    if (!creds_->raw(kService, kVaultKeyAccount))
      creds_->set_raw(kService, kVaultKeyAccount, hex_of(key_of(0x42)));
    put_sealed(text, vault_key());
  }
  // The folder's entries but the lock file, which stays once made.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) {
      if (e.path().filename() != ".vault.snap.lock") out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> recoveries(const logging::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
      if (line.find("client.vault.recovered") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  static std::string recovery_fields(std::string_view op, std::string_view reason, std::string_view kind) {
    return R"("fields":{"message":"安全存储无法使用，已以空存储启动（需重新登录）","event_name":"client.vault.recovered",)"
           R"("operation":")" +
           std::string(op) + R"(","outcome":"degraded","reason":")" + std::string(reason) +
           R"(","error_kind":")" + std::string(kind) +
           R"("},"target":"sorvane_client_lib::kernel::stronghold_store")";
  }

  std::optional<fs::testing::TempDir> temp_;
  stdfs::path dir_, path_;
  std::shared_ptr<platform::MemoryCredentialStore> creds_ =
      std::make_shared<platform::MemoryCredentialStore>();
  CredentialKeyStore keys_{creds_};
  std::shared_ptr<FaultyFiles> files_ = std::make_shared<FaultyFiles>();
  std::vector<std::chrono::milliseconds> sleeps_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point(1'734'000'000'123ms);
  bool random_fails_ = false;
  bool random_throws_ = false;
};

TEST_F(VaultTest, FreshStartIsSilentAndMakesTheDeviceIdOnce) {
  logging::LogCapture capture;
  auto store = open();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(stdfs::exists(path_)) << "nothing is written before the first change";
  EXPECT_EQ(hex_of(vault_key()).size(), 64u);

  auto id = store->vault_device_id();
  ASSERT_TRUE(id.has_value());
  const auto& b = id->bytes();
  EXPECT_EQ(b[6] >> 4, 7) << "version 7";
  EXPECT_EQ(b[8] >> 6, 2) << "RFC variant";
  const std::uint64_t ms = (std::uint64_t{b[0]} << 40) | (std::uint64_t{b[1]} << 32) | (std::uint64_t{b[2]} << 24) |
                           (std::uint64_t{b[3]} << 16) | (std::uint64_t{b[4]} << 8) | b[5];
  EXPECT_EQ(ms, 1'734'000'000'123u) << "made at the injected time";
  EXPECT_EQ(store->vault_device_id().value(), *id);
  EXPECT_EQ(files_->write.calls, 1);

  // nonce, ciphertext of the JSON text, tag
  const std::string text = plaintext();
  EXPECT_EQ(text, R"({"device_id":")" + id->to_string() + R"(","tokens":null,"deks_by_user":{}})");
  EXPECT_EQ(file_bytes().size(), 12 + text.size() + 16);

  EXPECT_EQ(open()->vault_device_id().value(), *id) << "the next start reads it back";
}

TEST_F(VaultTest, KeepsTokensAndKeysAcrossRestarts) {
  auto store = open();
  ASSERT_TRUE(store->vault_store_tokens({"acc", "ref"}));
  for (std::int32_t v : {3, -1, 12})
    ASSERT_TRUE(store->vault_store_dek(kAlice, v, key_of(static_cast<std::uint8_t>(v))));
  ASSERT_TRUE(store->vault_store_dek(kBob, 1, key_of(0xb1)));
  ASSERT_TRUE(store->vault_store_dek(kBob, 1, key_of(0xb2))) << "replaces";

  auto again = open();
  EXPECT_EQ(again->vault_tokens().value(), (TokenPair{"acc", "ref"}));
  auto latest = again->vault_latest_dek(kAlice).value();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->version, 12) << "signed comparison";
  EXPECT_EQ(latest->key, key_of(12));
  EXPECT_EQ(again->vault_dek_for_version(kAlice, -1).value(), key_of(static_cast<std::uint8_t>(-1)));
  EXPECT_EQ(again->vault_dek_for_version(kBob, 1).value(), key_of(0xb2));
  EXPECT_FALSE(again->vault_dek_for_version(kAlice, 4).value().has_value());
  EXPECT_FALSE(again->vault_dek_for_version(UserId{}, 1).value().has_value());
  EXPECT_FALSE(again->vault_latest_dek(UserId{}).value().has_value());

  ASSERT_TRUE(again->vault_clear_tokens());
  EXPECT_FALSE(open()->vault_tokens().value().has_value());
}

TEST_F(VaultTest, RemovalWritesOnlyWhenThePartSaysSo) {
  auto store = open();
  ASSERT_TRUE(store->vault_store_dek(kAlice, 1, key_of(1)));
  ASSERT_TRUE(store->vault_store_dek(kAlice, 2, key_of(2)));
  const int writes = files_->write.calls;

  EXPECT_TRUE(store->vault_remove_dek(kAlice, 9));
  EXPECT_TRUE(store->vault_remove_dek(kBob, 1));
  EXPECT_EQ(files_->write.calls, writes) << "nothing removed, nothing written";

  EXPECT_TRUE(store->vault_remove_user_deks(kBob));
  EXPECT_EQ(files_->write.calls, writes + 1) << "an unknown user is written anyway";

  EXPECT_TRUE(store->vault_remove_dek(kAlice, 1));
  EXPECT_TRUE(store->vault_remove_dek(kAlice, 2));
  EXPECT_EQ(files_->write.calls, writes + 3);
  EXPECT_EQ(plaintext(), R"({"device_id":null,"tokens":null,"deks_by_user":{}})")
      << "the emptied user is gone";

  ASSERT_TRUE(store->vault_store_dek(kAlice, 5, key_of(5)));
  EXPECT_TRUE(store->vault_remove_user_deks(kAlice));
  EXPECT_FALSE(open()->vault_latest_dek(kAlice).value().has_value());
}

TEST_F(VaultTest, ReportsStoredKeysOfTheWrongLength) {
  std::string two;
  for (int i = 0; i < 32; ++i) two += (i ? "," : "") + std::to_string(i);
  put_sealed(R"({"deks_by_user":{")" + kAlice.to_string() +
             R"(":{"7":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"2":[)" + two + "]}}}");
  logging::LogCapture capture;
  auto store = open();
  EXPECT_TRUE(capture.lines().empty());

  auto bad = store->vault_dek_for_version(kAlice, 7);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "存储 IO：DEK v7 长度非法");
  EXPECT_EQ(store->vault_latest_dek(kAlice).error().text, "DEK v7 长度非法");
  EXPECT_TRUE(store->vault_dek_for_version(kAlice, 2).value().has_value());
}

// Every way the opening can go, with what it must log and leave behind.
TEST_F(VaultTest, RecoversFromEveryOpeningFailure) {
  const std::string good_key = hex_of(key_of(0x42));
  const std::string sealed_record =
      R"({"device_id":null,"tokens":{"access":"a","refresh":"r"},"deks_by_user":{}})";
  enum class Left { untouched, quarantined, absent };
  struct Case {
    const char* name;
    std::function<void(VaultTest&)> arrange;
    std::optional<std::string> fields;  // the recovery event, none for a silent start
    bool session_only;
    std::size_t sleeps;
    Left file;
    bool tokens_kept = false;
  };
  Case cases[] = {
      {"sealed under the stored key", [&](VaultTest& t) { t.put_sealed(sealed_record); }, std::nullopt, false,
       0, Left::untouched, true},
      {"credential entry missing: a new key, the old file no longer opens",
       [&](VaultTest& t) { t.put_sealed(sealed_record, key_of(0x42)); },
       recovery_fields("quarantine", "decrypt_failed", "None"), false, 0, Left::quarantined},
      {"secret of 63 characters",
       [&](VaultTest& t) {
         t.creds_->set_raw(kService, kVaultKeyAccount, good_key.substr(1));
         t.put_sealed(sealed_record, key_of(0x42));
       },
       recovery_fields("session_only", "key_unavailable", "None"), true, 4, Left::untouched},
      {"secret of 62 hex characters",
       [&](VaultTest& t) {
         t.creds_->set_raw(kService, kVaultKeyAccount, good_key.substr(2));
         t.put_sealed(sealed_record, key_of(0x42));
       },
       recovery_fields("session_only", "key_unavailable", "None"), true, 4, Left::untouched},
      {"upper-case secret",
       [&](VaultTest& t) {
         std::string upper = good_key;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         t.creds_->set_raw(kService, kVaultKeyAccount, upper);
         t.put_sealed(sealed_record, key_of(0x42));
       },
       std::nullopt, false, 0, Left::untouched, true},
      {"credential store failing four times, then answering",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         t.creds_->fail_reads(4);
       },
       std::nullopt, false, 4, Left::untouched, true},
      {"credential store failing five times",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         t.creds_->fail_reads(5);
       },
       recovery_fields("session_only", "key_unavailable", "None"), true, 4, Left::untouched},
      {"credential entry that is no text",
       [&](VaultTest& t) { t.creds_->set_raw(kService, kVaultKeyAccount, std::string("\xfe\xff", 2)); },
       recovery_fields("session_only", "key_unavailable", "None"), true, 4, Left::absent},
      {"no key and the generator failing",
       [&](VaultTest& t) {
         t.keys_ = CredentialKeyStore(t.creds_, std::string(kService),
                                      [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
                                        return std::unexpected("no entropy");
                                      });
       },
       recovery_fields("session_only", "key_unavailable", "None"), true, 4, Left::absent},
      {"no key and the credential store refusing the new one",
       [&](VaultTest& t) { t.creds_->fail_writes(kForever); },
       recovery_fields("session_only", "key_unavailable", "None"), true, 4, Left::absent},
      {"empty file",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         t.put("");
       },
       recovery_fields("quarantine", "decrypt_failed", "None"), false, 0, Left::quarantined},
      {"file of 11 bytes",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         t.put("0123456789a");
       },
       recovery_fields("quarantine", "decrypt_failed", "None"), false, 0, Left::quarantined},
      {"file of nonce and a bare tag under a wrong key",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         t.put(std::string(28, '\0'));
       },
       recovery_fields("quarantine", "decrypt_failed", "None"), false, 0, Left::quarantined},
      {"one flipped byte",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         std::string b = file_bytes(t.path_);
         b[20] = static_cast<char>(b[20] ^ 1);
         t.put(b);
       },
       recovery_fields("quarantine", "decrypt_failed", "None"), false, 0, Left::quarantined},
      {"foreign file",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         t.put("[settings]\nname = \"x\"\n");
       },
       recovery_fields("quarantine", "decrypt_failed", "None"), false, 0, Left::quarantined},
      {"trailing characters after the object", [&](VaultTest& t) { t.put_sealed(R"({"tokens":null} x)"); },
       recovery_fields("quarantine", "malformed", "None"), false, 0, Left::quarantined},
      {"device_id twice", [&](VaultTest& t) { t.put_sealed(R"({"device_id":null,"device_id":null})"); },
       recovery_fields("quarantine", "malformed", "None"), false, 0, Left::quarantined},
      {"empty text sealed", [&](VaultTest& t) { t.put_sealed(""); },
       recovery_fields("quarantine", "malformed", "None"), false, 0, Left::quarantined},
      {"only tokens null and an unknown key",
       [&](VaultTest& t) { t.put_sealed(R"({"tokens":null,"later":[1]})"); }, std::nullopt, false, 0,
       Left::untouched},
      {"oversized file",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         stdfs::resize_file(t.path_, VaultFiles::kMaxFileBytes + 1);
       },
       recovery_fields("quarantine", "unreadable", "Some(FileTooLarge)"), false, 0, Left::quarantined},
      {"read refused twice, then allowed",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         t.files_->read.count = 2;
       },
       std::nullopt, false, 2, Left::untouched, true},
      {"read refused five times: no damage, the file is left alone",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         t.files_->read.count = kForever;
       },
       recovery_fields("session_only", "unreadable", "Some(PermissionDenied)"), true, 4, Left::untouched},
      {"read failing otherwise is not retried",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         t.files_->read = {kForever, std::errc::io_error};
       },
       recovery_fields("quarantine", "unreadable", "Some(Other)"), false, 0, Left::quarantined},
      {"a folder in the file's place",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         stdfs::remove(t.path_);
         stdfs::create_directory(t.path_);
       },
       recovery_fields("quarantine", "unreadable", "Some(IsADirectory)"), false, 0, Left::quarantined},
      {"a FIFO in the file's place",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         stdfs::remove(t.path_);
         ASSERT_EQ(::mkfifo(t.path_.c_str(), 0600), 0);
       },
       recovery_fields("quarantine", "unreadable", "Some(Other)"), false, 0, Left::quarantined},
      {"damaged file that cannot be moved aside",
       [&](VaultTest& t) {
         t.put_sealed("{}");
         t.put("garbage that is long enough to hold a nonce and a tag");
         t.files_->rename_fault.count = kForever;
       },
       recovery_fields("quarantine_failed", "decrypt_failed", "Some(PermissionDenied)"), true, 4,
       Left::untouched},
      {"unreadable file that cannot be moved aside keeps the read failure's kind",
       [&](VaultTest& t) {
         t.put_sealed(sealed_record);
         t.files_->read = {kForever, std::errc::io_error};
         t.files_->rename_fault = {kForever, std::errc::cross_device_link};
       },
       recovery_fields("quarantine_failed", "unreadable", "Some(Other)"), true, 0, Left::untouched},
      {"move refused once, then done",
       [&](VaultTest& t) {
         t.put_sealed(R"({"device_id":7})");
         t.files_->rename_fault.count = 1;
       },
       recovery_fields("quarantine", "malformed", "None"), false, 1, Left::quarantined},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    creds_ = std::make_shared<platform::MemoryCredentialStore>();
    keys_ = CredentialKeyStore(creds_);
    files_ = std::make_shared<FaultyFiles>();
    c.arrange(*this);
    const bool had_file = stdfs::exists(path_);
    const std::string before = had_file && stdfs::is_regular_file(path_) ? file_bytes() : "";

    logging::LogCapture capture;
    auto store = open();
    auto events = recoveries(capture);
    if (c.fields) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_NE(events[0].find(*c.fields), std::string::npos) << events[0];
      EXPECT_NE(events[0].find(R"("level":"WARN")"), std::string::npos);
    } else {
      EXPECT_TRUE(capture.lines().empty()) << capture.lines()[0];
    }
    EXPECT_EQ(store->session_only(), c.session_only);
    EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(c.sleeps, 200ms));
    EXPECT_EQ(store->vault_tokens().value().has_value(), c.tokens_kept);

    const std::string quarantine = "vault.snap.corrupt-1734000000123";
    switch (c.file) {
      case Left::untouched:
        EXPECT_EQ(names(), std::vector<std::string>{"vault.snap"});
        if (stdfs::is_regular_file(path_)) {
          EXPECT_EQ(file_bytes(), before);
        }
        break;
      case Left::quarantined:
        EXPECT_EQ(names(), std::vector<std::string>{quarantine});
        if (stdfs::is_regular_file(dir_ / quarantine)) {
          EXPECT_EQ(file_bytes(dir_ / quarantine), before);
        }
        break;
      case Left::absent:
        EXPECT_TRUE(names().empty());
        break;
    }

    // A change is written unless the store is session-only.
    ASSERT_TRUE(store->vault_store_tokens({"new", "pair"}));
    ASSERT_TRUE(store->vault_close());
    if (c.session_only) {
      if (c.file == Left::untouched && stdfs::is_regular_file(path_)) {
        EXPECT_EQ(file_bytes(), before);
      }
      if (c.file == Left::absent) {
        EXPECT_TRUE(names().empty());
      }
    } else {
      files_->read.count = 0;
      EXPECT_EQ(open()->vault_tokens().value(), (TokenPair{"new", "pair"}));
    }
  }
}

TEST_F(VaultTest, QuarantineKeepsTheTwoNewestCopies) {
  std::ofstream(dir_ / "vault.snap.bak") << "kept";
  std::ofstream(dir_ / "other.corrupt-0000000000001") << "kept";
  for (int start = 0; start < 3; ++start) {
    put("damaged");
    now_ += 1s;
    ASSERT_TRUE(open()->vault_device_id());
    EXPECT_TRUE(stdfs::exists(path_)) << "a fresh vault is written after the quarantine";
  }
  put("damaged");
  now_ = std::chrono::system_clock::time_point(-5ms);
  open();
  // A clock before 1970 names the copy 0000000000000, the oldest name, so
  // it goes at once; other files of the folder are never touched.
  EXPECT_EQ(names(), (std::vector<std::string>{"other.corrupt-0000000000001", "vault.snap.bak",
                                               "vault.snap.corrupt-1734000002123",
                                               "vault.snap.corrupt-1734000003123"}));
}

TEST_F(VaultTest, FailedWritesKeepTheChangeForTheNextPersist) {
  auto store = open();
  ASSERT_TRUE(store->vault_store_tokens({"a1", "r1"}));
  const std::string before = file_bytes();

  files_->write = {1, std::errc::no_space_on_device};
  auto full = store->vault_store_dek(kAlice, 1, key_of(1));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().display(), "存储 IO：No space left on device");
  EXPECT_EQ(file_bytes(), before) << "the old file stays whole";
  EXPECT_EQ(store->vault_dek_for_version(kAlice, 1).value(), key_of(1)) << "kept in memory";

  random_fails_ = true;
  auto no_nonce = store->vault_clear_tokens();
  ASSERT_FALSE(no_nonce.has_value());
  EXPECT_EQ(no_nonce.error(), VaultStoreError::io("OS RNG 不可用"));
  EXPECT_EQ(file_bytes(), before);
  auto no_id = store->vault_device_id();
  EXPECT_EQ(no_id.error(), VaultStoreError::io("OS RNG 不可用")) << "no id without random bits";
  random_fails_ = false;

  files_->write = {1, std::errc::no_space_on_device};
  ASSERT_FALSE(store->vault_device_id().has_value());
  auto id = store->vault_device_id();
  ASSERT_TRUE(id.has_value()) << "the id made by the failed call is kept";
  EXPECT_EQ(file_bytes(), before) << "returning a kept id writes nothing";

  ASSERT_TRUE(store->vault_close()) << "close writes what is pending";
  auto again = open();
  EXPECT_EQ(again->vault_device_id().value(), *id);
  EXPECT_EQ(again->vault_dek_for_version(kAlice, 1).value(), key_of(1));
  EXPECT_FALSE(again->vault_tokens().value().has_value());
}

TEST_F(VaultTest, ClosingPersistsWipesAndEndsEveryOperation) {
  auto store = open();
  ASSERT_TRUE(store->vault_store_tokens({"a", "r"}));
  files_->write = {kForever, std::errc::read_only_file_system};
  ASSERT_FALSE(store->vault_store_dek(kAlice, 1, key_of(1)));
  auto closed = store->vault_close();
  ASSERT_FALSE(closed.has_value()) << "the final persist's failure is returned";
  EXPECT_EQ(closed.error().text, "Read-only file system");
  EXPECT_TRUE(store->vault_close()) << "a second close does nothing";

  const VaultStoreError want = VaultStoreError::io("vault 已关闭；仅允许重新打开后访问");
  EXPECT_EQ(store->vault_tokens().error(), want);
  EXPECT_EQ(store->vault_store_tokens({"a", "r"}).error(), want);
  EXPECT_EQ(store->vault_clear_tokens().error(), want);
  EXPECT_EQ(store->vault_device_id().error(), want);
  EXPECT_EQ(store->vault_dek_for_version(kAlice, 1).error(), want);
  EXPECT_EQ(store->vault_latest_dek(kAlice).error(), want);
  EXPECT_EQ(store->vault_store_dek(kAlice, 1, key_of(1)).error(), want);
  EXPECT_EQ(store->vault_remove_dek(kAlice, 1).error(), want);
  EXPECT_EQ(store->vault_remove_user_deks(kAlice).error(), want);
  EXPECT_EQ(files_->write.calls, 2) << "the failed change and the close wrote; closed calls write nothing";
}

TEST_F(VaultTest, SessionOnlyWorksInMemoryAndWritesNothing) {
  creds_->fail_reads(kForever);
  auto store = open();
  ASSERT_TRUE(store->session_only());
  ASSERT_TRUE(store->vault_store_tokens({"a", "r"}));
  ASSERT_TRUE(store->vault_store_dek(kAlice, 2, key_of(2)));
  auto id = store->vault_device_id().value();
  EXPECT_EQ(store->vault_device_id().value(), id);
  EXPECT_EQ(store->vault_latest_dek(kAlice).value()->key, key_of(2));
  ASSERT_TRUE(store->vault_remove_user_deks(kAlice));
  ASSERT_TRUE(store->vault_close());
  EXPECT_EQ(files_->write.calls, 0);
  EXPECT_TRUE(names().empty());
}

TEST_F(VaultTest, AFaultInsideAnOperationDamagesTheLock) {
  auto store = open();
  ASSERT_TRUE(store->vault_store_tokens({"a", "r"}));
  random_throws_ = true;
  EXPECT_THROW(result::discard(store->vault_store_dek(kAlice, 1, key_of(1)), "it throws"), std::runtime_error);
  random_throws_ = false;
  EXPECT_EQ(store->vault_tokens().error(), VaultStoreError::io("vault 状态锁已损坏"));
  EXPECT_EQ(store->vault_device_id().error().display(), "存储 IO：vault 状态锁已损坏");
  EXPECT_TRUE(store->vault_close()) << "closing still wipes and writes the pending change";
  EXPECT_EQ(open()->vault_dek_for_version(kAlice, 1).value(), key_of(1));
}

TEST_F(VaultTest, SecretsStayOutOfLogsErrorsAndFiles) {
  const std::string access = "ACCESS-6f1c9d", refresh = "REFRESH-83be20";
  const KeyBytes dek = key_of(0xd7);
  logging::LogCapture capture;
  auto store = open();
  ASSERT_TRUE(store->vault_store_tokens({access, refresh}));
  ASSERT_TRUE(store->vault_store_dek(kAlice, 1, dek));
  files_->write = {1, std::errc::no_space_on_device};
  auto failed = store->vault_store_dek(kAlice, 2, dek);
  ASSERT_FALSE(failed.has_value());
  ASSERT_TRUE(store->vault_close());
  put(file_bytes() + "x");  // damaged: the next start logs its recovery
  open();
  ASSERT_EQ(recoveries(capture).size(), 1u);

  const std::string key_hex = hex_of(vault_key());
  const std::string dek_text = "215,215,215";
  for (const std::string& secret : {access, refresh, key_hex, hex_of(dek), dek_text}) {
    EXPECT_FALSE(capture.contains(secret)) << secret;
    EXPECT_EQ(failed.error().debug().find(secret), std::string::npos);
    for (const auto& name : names()) {
      EXPECT_EQ(file_bytes(dir_ / name).find(secret), std::string::npos) << name << " holds " << secret;
    }
  }
  std::string raw_key(reinterpret_cast<const char*>(vault_key().data()), 32);
  for (const auto& name : names()) EXPECT_EQ(file_bytes(dir_ / name).find(raw_key), std::string::npos);
}

TEST_F(VaultTest, RefusesTokensThatCannotBeWrittenAsText) {
  auto store = open();
  ASSERT_TRUE(store->vault_store_tokens({"a", "r"}));
  auto bad = store->vault_store_tokens({std::string("a\xff", 2), "r"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, VaultStoreError::Kind::Encoding);
  EXPECT_TRUE(bad.error().display().starts_with("序列化："));
  EXPECT_EQ(store->vault_tokens().value(), (TokenPair{"a", "r"})) << "nothing changed";
  EXPECT_EQ(open()->vault_tokens().value(), (TokenPair{"a", "r"}));
}

TEST_F(VaultTest, ErrorForms) {
  EXPECT_EQ(VaultStoreError::io("disk \"x\"").display(), "存储 IO：disk \"x\"");
  EXPECT_EQ(VaultStoreError::io("disk \"x\"").debug(), R"(Io("disk \"x\""))");
  EXPECT_EQ(VaultStoreError::encoding("bad").display(), "序列化：bad");
  EXPECT_EQ(VaultStoreError::encoding("bad").debug(), R"(Encoding("bad"))");
}

TEST_F(VaultTest, ConcurrentCallersLoseNothing) {
  auto store = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int v = 0; v < 10; ++v) {
        EXPECT_TRUE(
            store->vault_store_dek(t % 2 ? kAlice : kBob, t * 100 + v, key_of(static_cast<std::uint8_t>(v))));
        EXPECT_TRUE(store->vault_device_id());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto again = open();
  EXPECT_EQ(again->vault_latest_dek(kAlice).value()->version, 309);
  EXPECT_EQ(again->vault_latest_dek(kBob).value()->version, 209);
  for (int t = 0; t < 4; ++t) {
    for (int v = 0; v < 10; ++v) {
      EXPECT_TRUE(again->vault_dek_for_version(t % 2 ? kAlice : kBob, t * 100 + v).value().has_value());
    }
  }
}

TEST_F(VaultTest, TheFileIsPrivateWhateverTheUmask) {
  const mode_t old_umask = ::umask(0);
  auto store = open();
  ASSERT_TRUE(store->vault_device_id());
  EXPECT_EQ(fs::testing::mode_of(path_), 0600u);
  ::chmod(path_.c_str(), 0644);
  ASSERT_TRUE(store->vault_store_tokens({"a", "r"}));
  EXPECT_EQ(fs::testing::mode_of(path_), 0600u) << "a wider file is narrowed by the next write";
  ::umask(old_umask);
}

TEST_F(VaultTest, StartRemovesWhatAnInterruptedWriteLeft) {
  put_sealed(R"({"tokens":{"access":"a","refresh":"r"}})");
  auto leftover = fs::testing::leave_dead_writer_temp(path_, "half a vault");
  ASSERT_TRUE(leftover && stdfs::exists(*leftover));
  logging::LogCapture capture;
  auto store = open();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(names(), std::vector<std::string>{"vault.snap"});
  EXPECT_EQ(store->vault_tokens().value(), (TokenPair{"a", "r"}));
}

// A vault the user may not read is no damage: it stays where and as it is,
// and the run keeps its changes in memory. Root reads anything, so a root
// run shows it from a child that gave up root.
TEST_F(VaultTest, RefusedAccessLeavesTheFileAloneAndRunsSessionOnly) {
  put_sealed(R"({"tokens":{"access":"a","refresh":"r"}})");
  const std::string before = file_bytes();
  ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // the lock file and a quarantine could be made

  enum : int { kShown = 0, kCannotDropRoot = 70, kNotRefused, kNotSessionOnly, kNoEvent, kWrongEvent };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      std::_Exit(kCannotDropRoot);
    }
    if (int fd = ::open(path_.c_str(), O_RDONLY); fd >= 0) std::_Exit(kNotRefused);
    logging::LogCapture capture;
    auto store = load_vault(path_, keys_, env());
    if (!store->session_only()) std::_Exit(kNotSessionOnly);
    auto events = recoveries(capture);
    if (events.size() != 1) std::_Exit(kNoEvent);
    if (events[0].find(recovery_fields("session_only", "unreadable", "Some(PermissionDenied)")) == std::string::npos) {
      std::_Exit(kWrongEvent);
    }
    (void)store->vault_store_tokens({"new", "pair"});
    (void)store->vault_close();
    std::_Exit(kShown);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDropRoot || WEXITSTATUS(status) == kNotRefused) {
    GTEST_SKIP() << "REFUSED ACCESS NOT SHOWN: this run can neither give up root nor be refused a file";
  }
  EXPECT_EQ(WEXITSTATUS(status), kShown) << "see the exit codes above";
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"vault.snap"});
  EXPECT_EQ(file_bytes(), before);
}

// Starts racing on an empty folder: each makes the key unless another
// already has, so every one of them must end up with the one stored key.
TEST_F(VaultTest, ConcurrentFirstStartsShareOneKey) {
  class Recording final : public VaultKeyStore {
   public:
    explicit Recording(VaultKeyStore& inner) : inner_(inner) {}
    std::expected<KeyBytes, VaultStoreError> load_vault_key() override {
      auto key = inner_.load_vault_key();
      if (key) got = *key;
      return key;
    }
    VaultKeyStore& inner_;
    std::optional<KeyBytes> got;
  };
  constexpr int kRounds = 20;
  constexpr int kStarts = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TearDown();
    SetUp();
    auto credentials = std::make_shared<platform::FileCredentialStore>(dir_ / "credentials");
    std::vector<std::unique_ptr<CredentialKeyStore>> inner;
    std::vector<std::unique_ptr<Recording>> keys;
    for (int i = 0; i < kStarts; ++i) {
      inner.push_back(std::make_unique<CredentialKeyStore>(credentials));
      keys.push_back(std::make_unique<Recording>(*inner.back()));
    }
    std::latch go(kStarts);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        go.arrive_and_wait();
        auto store = load_vault(path_, *keys[i], VaultEnv{{}, {}, {}, {}});
        EXPECT_TRUE(store->vault_device_id());
      });
    }
    for (auto& t : starts) t.join();

    auto stored = CredentialKeyStore(credentials).load_vault_key();
    ASSERT_TRUE(stored.has_value());
    for (const auto& k : keys) {
      ASSERT_TRUE(k->got.has_value());
      EXPECT_EQ(*k->got, *stored) << "a start sealed the vault with a key that is not stored";
    }
    logging::LogCapture capture;
    auto reopened = load_vault(path_, *inner[0], VaultEnv{{}, {}, {}, {}});
    EXPECT_TRUE(recoveries(capture).empty());
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace sorvane::vault

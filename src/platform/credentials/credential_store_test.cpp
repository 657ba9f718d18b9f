#include "platform/credentials/credential_store.hpp"
#include "platform/credentials/secret_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::platform {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kService = "com.sorvane.app";
constexpr std::string_view kAccount = "stronghold-key";

TEST(MemoryCredentialStore, ReadsWhatWasWrittenAndNothingElse) {
  MemoryCredentialStore store;
  auto missing = store.read_secret(kService, kAccount);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store.write_secret(kService, kAccount, "s3cret"));
  EXPECT_EQ(store.read_secret(kService, kAccount).value(), "s3cret");
  EXPECT_FALSE(store.read_secret(kService, "other").value().has_value());
  EXPECT_FALSE(store.read_secret("other", kAccount).value().has_value());
}

TEST(MemoryCredentialStore, FailsOnDemand) {
  MemoryCredentialStore store;
  store.set_raw(kService, kAccount, "ab");

  store.fail_reads(2, "busy");
  for (int i = 0; i < 2; ++i) {
    auto r = store.read_secret(kService, kAccount);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "busy");
  }
  EXPECT_EQ(store.read_secret(kService, kAccount).value(), "ab");

  store.fail_reads(MemoryCredentialStore::kAlways, "gone");
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(store.read_secret(kService, kAccount).has_value());
  store.fail_reads(0);
  EXPECT_TRUE(store.read_secret(kService, kAccount).has_value());

  store.fail_writes(1, "full");
  auto w = store.write_secret(kService, kAccount, "cd");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, "full");
  EXPECT_EQ(store.raw(kService, kAccount), "ab");
  EXPECT_TRUE(store.write_secret(kService, kAccount, "cd"));
  EXPECT_EQ(store.read_calls(), 14u);
  EXPECT_EQ(store.write_calls(), 2u);
}

TEST(MemoryCredentialStore, RefusesWhatThePlatformRefuses) {
  MemoryCredentialStore store;
  store.set_raw(kService, kAccount, std::string("ab\xff", 3));
  EXPECT_EQ(store.read_secret(kService, kAccount).error().text, "credential secret is not valid UTF-8 text");
  EXPECT_FALSE(store.read_secret("", kAccount).has_value());
  EXPECT_FALSE(store.write_secret(kService, "", "x").has_value());
  EXPECT_FALSE(store.write_secret(kService, kAccount, std::string(kMaxCredentialSecretBytes + 1, 'a')));
  EXPECT_TRUE(store.write_secret(kService, kAccount, std::string(kMaxCredentialSecretBytes, 'a')));
}

class FileStore : public ::testing::Test {
 protected:
  FileCredentialStore store() { return FileCredentialStore::for_user(KnownFolders::under(root_)); }
  stdfs::path entry() const {
    return root_ / "config" / FileCredentialStore::kFolderName / kService / kAccount;
  }
  static unsigned mode_of(const stdfs::path& p) { return fs::testing::mode_of(p); }
  static void put(const stdfs::path& p, std::string_view content) { fs::testing::write_file(p, content); }

  fs::testing::TempDir temp_;
  const stdfs::path& root_ = temp_.path();
};

TEST_F(FileStore, KeepsTheSecretPrivatelyAndReplacesItWhole) {
  auto s = store();
  EXPECT_FALSE(s.read_secret(kService, kAccount).value().has_value());
  ASSERT_TRUE(s.write_secret(kService, kAccount, std::string(64, 'a')));
  ASSERT_TRUE(s.write_secret(kService, kAccount, "short"));
  EXPECT_EQ(s.read_secret(kService, kAccount).value(), "short");

  EXPECT_EQ(mode_of(entry()), 0600u);
  EXPECT_EQ(mode_of(entry().parent_path()), 0700u);
  EXPECT_EQ(mode_of(entry().parent_path().parent_path()), 0700u);
  // Nothing but the entry itself is left in its folder.
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(entry().parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{std::string(kAccount)});

  // Another store over the same folder sees the same entry.
  EXPECT_EQ(store().read_secret(kService, kAccount).value(), "short");
}

TEST_F(FileStore, AnswersBadEntriesAsThePlatformWould) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> error;
  } cases[] = {
      {"empty secret", "", std::nullopt},
      {"text", "0123abcd", std::nullopt},
      {"not UTF-8", std::string("\xc3\x28", 2), "credential secret is not valid UTF-8 text"},
      {"too long", std::string(kMaxCredentialSecretBytes + 1, 'f'), "credential secret is too long"},
  };
  for (const auto& c : cases) {
    put(entry(), c.content);
    auto r = store().read_secret(kService, kAccount);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text, *c.error) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(r->value(), c.content) << c.name;
    }
  }
}

TEST_F(FileStore, FailsWithoutSilentlyCreatingOrEscaping) {
  // An entry that cannot be read is a failure, not a missing entry; a FIFO
  // in its place is refused at once instead of waiting for a writer.
  stdfs::create_directories(entry());
  auto unreadable = store().read_secret(kService, kAccount);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().text, "cannot open credential entry: Is a directory");
  stdfs::remove(entry());
  ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0);
  auto fifo = store().read_secret(kService, kAccount);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().text, "cannot open credential entry: not a regular file");

  // A link put in the entry's place is not followed.
  stdfs::remove_all(entry());
  put(root_ / "elsewhere", "leaked");
  stdfs::create_symlink(root_ / "elsewhere", entry());
  EXPECT_FALSE(store().read_secret(kService, kAccount).has_value());

  for (auto [service, account] : {std::pair{"..", "x"}, {"a/b", "x"}, {"svc", "../x"}, {"svc", "."}}) {
    EXPECT_FALSE(store().write_secret(service, account, "s").has_value()) << service << " " << account;
    EXPECT_FALSE(store().read_secret(service, account).has_value()) << service << " " << account;
  }
  EXPECT_FALSE(stdfs::exists(root_ / "config" / FileCredentialStore::kFolderName / "x"));

  FileCredentialStore nowhere(std::nullopt);
  EXPECT_EQ(nowhere.read_secret(kService, kAccount).error().text, "no credential storage available");
  EXPECT_FALSE(nowhere.write_secret(kService, kAccount, "s").has_value());
}

// A start killed while it stored a new key leaves the key in a temporary
// file; the next start (a read) or write removes it.
TEST_F(FileStore, RemovesAKeyThatAnInterruptedWriteLeft) {
  for (bool by_write : {false, true}) {
    SCOPED_TRACE(by_write ? "write" : "read");
    auto leftover = fs::testing::leave_dead_writer_temp(entry(), std::string(64, 'c'));
    ASSERT_TRUE(leftover && stdfs::exists(*leftover));
    if (by_write) {
      ASSERT_TRUE(store().write_secret(kService, kAccount, "new"));
    } else {
      EXPECT_TRUE(store().read_secret(kService, kAccount).has_value());
    }
    EXPECT_FALSE(stdfs::exists(*leftover));
  }
}

TEST(UserCredentialStore, FallsBackToPrivateFilesWithAWarning) {
  fs::testing::TempDir root;
  const auto folders = KnownFolders::under(root.path());
  const auto entry = root / "config" / FileCredentialStore::kFolderName / kService / kAccount;
  logging::LogCapture capture;
  auto store = open_user_credential_store(folders, []() -> std::expected<std::shared_ptr<CredentialStore>, CredentialError> {
    return std::unexpected(CredentialError{"no Secret Service: nobody answers"});
  });
  ASSERT_TRUE(store->write_secret(kService, kAccount, "hidden-1f2e"));
  EXPECT_EQ(fs::testing::read_file(entry), "hidden-1f2e");
  EXPECT_EQ(fs::testing::mode_of(entry), 0600u);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find(R"("level":"WARN")"), std::string::npos) << capture.lines()[0];
  EXPECT_NE(capture.lines()[0].find("Secret Service"), std::string::npos) << capture.lines()[0];
  EXPECT_NE(capture.lines()[0].find("nobody answers"), std::string::npos) << capture.lines()[0];
  EXPECT_FALSE(capture.contains("hidden-1f2e"));

  // Without a session bus the real connection fails at once, and the same
  // fallback follows.
  fs::testing::TempDir no_bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (no_bus / "bus").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(SecretServiceCredentialStore::connect().has_value());
  ASSERT_TRUE(open_user_credential_store(folders)->write_secret(kService, kAccount, "hidden-2a3b"));
  EXPECT_EQ(fs::testing::read_file(entry), "hidden-2a3b");
}

TEST(LegacyFileMigration, TakesOverOnlyWhatTheStoreLacks) {
  fs::testing::TempDir root;
  const auto folders = KnownFolders::under(root.path());
  const auto entry = root / "config" / FileCredentialStore::kFolderName / kService / kAccount;
  auto primary = std::make_shared<MemoryCredentialStore>();
  LegacyFileMigration store(primary, FileCredentialStore::for_user(folders));

  EXPECT_FALSE(store.read_secret(kService, kAccount).value().has_value()) << "neither has it";

  fs::testing::write_file(entry, "from-disk");
  primary->fail_writes(1, "locked");
  EXPECT_EQ(store.read_secret(kService, kAccount).error().text, "locked");
  EXPECT_TRUE(stdfs::exists(entry)) << "kept until the store holds it";

  EXPECT_EQ(store.read_secret(kService, kAccount).value(), "from-disk");
  EXPECT_EQ(primary->raw(kService, kAccount), "from-disk");
  EXPECT_FALSE(stdfs::exists(entry.parent_path())) << "the file and its emptied folder are gone";

  fs::testing::write_file(entry, "stale");
  ASSERT_TRUE(store.write_secret(kService, kAccount, "current"));
  EXPECT_EQ(store.read_secret(kService, kAccount).value(), "current") << "the store's own entry wins";
  EXPECT_EQ(fs::testing::read_file(entry), "stale");
}

}  // namespace
}  // namespace sorvane::platform

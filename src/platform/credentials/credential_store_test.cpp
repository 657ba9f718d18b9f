#include "platform/credentials/credential_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "sorvane-cred-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(root_); }

  FileCredentialStore store() { return FileCredentialStore::for_user(KnownFolders::under(root_)); }
  stdfs::path entry() const {
    return root_ / "config" / FileCredentialStore::kFolderName / kService / kAccount;
  }
  static unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static void put(const stdfs::path& p, std::string_view content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  stdfs::path root_;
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
  // An entry that cannot be read is a failure, not a missing entry.
  stdfs::create_directories(entry());
  auto unreadable = store().read_secret(kService, kAccount);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_NE(unreadable.error().text.find("cannot read credential entry"), std::string::npos);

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

}  // namespace
}  // namespace sorvane::platform

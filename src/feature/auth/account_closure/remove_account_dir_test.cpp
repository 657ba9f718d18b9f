#include "feature/auth/account_closure/remove_account_dir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>

#include "kernel/fs/testing.hpp"

namespace sorvane::auth {
namespace {

namespace stdfs = std::filesystem;

void write_file(const stdfs::path& path, std::string_view text = "x") {
  std::ofstream(path) << text;
}

class RemoveAccountDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(users_);
    stdfs::create_directories(outside_ / "target");
    write_file(outside_ / "target" / "keep.txt", "keep");
    write_file(outside_ / "file.txt", "keep");
  }

  // An account folder with files, folders, links out and odd names.
  void fill(const stdfs::path& account) {
    stdfs::create_directories(account / "screenshots" / "2025" / "03");
    write_file(account / "data.db");
    write_file(account / "screenshots" / "2025" / "03" / "a.png");
    stdfs::create_directories(account / "empty");
    stdfs::create_directory_symlink(outside_ / "target", account / "link-to-folder");
    stdfs::create_symlink(outside_ / "file.txt", account / "screenshots" / "link-to-file");
    write_file(account / std::string("\xff\xfe-not-utf8"));
    stdfs::create_directories(account / std::string("\xc3\x28-folder"));
    write_file(account / std::string("\xc3\x28-folder") / "f");
  }

  void expect_outside_intact() {
    EXPECT_TRUE(stdfs::exists(outside_ / "target" / "keep.txt"));
    EXPECT_TRUE(stdfs::exists(outside_ / "file.txt"));
  }

  fs::testing::TempDir dir_;
  stdfs::path users_ = dir_ / "root" / "users";
  stdfs::path account_ = users_ / "0b6bd7e0-1111-4aaa-8aaa-00000000000a";
  stdfs::path outside_ = dir_ / "outside";
};

TEST_F(RemoveAccountDirTest, RemovesTheFolderAndItsLinksButNothingTheyPointAt) {
  fill(account_);
  stdfs::create_directories(users_ / "other");
  ASSERT_TRUE(remove_account_dir(account_));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(account_)));
  EXPECT_TRUE(stdfs::is_directory(users_ / "other"));
  expect_outside_intact();
  // Again: nothing left to remove is success.
  EXPECT_TRUE(remove_account_dir(account_));
  stdfs::remove_all(users_);
  EXPECT_TRUE(remove_account_dir(account_));
  EXPECT_TRUE(stdfs::exists(dir_ / "root"));
}

TEST_F(RemoveAccountDirTest, FoldersThatAreNotPlainAreRefusedAndNotFollowed) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string_view text;
  };
  const stdfs::path elsewhere = dir_ / "elsewhere";
  const Case cases[] = {
      {"users is a link",
       [&] {
         fill(elsewhere / account_.filename());
         stdfs::create_directory_symlink(elsewhere, users_);
       },
       kUsersNotPlainText},
      {"users is a file", [&] { write_file(users_); }, kUsersNotPlainText},
      {"the account folder is a link",
       [&] {
         stdfs::create_directories(users_);
         fill(elsewhere / account_.filename());
         stdfs::create_directory_symlink(elsewhere / account_.filename(), account_);
       },
       kAccountNotPlainText},
      {"the account folder is a file",
       [&] {
         stdfs::create_directories(users_);
         write_file(account_);
       },
       kAccountNotPlainText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(users_);
    stdfs::remove_all(elsewhere);
    c.arrange();
    auto removed = remove_account_dir(account_);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().display(), c.text);
    if (stdfs::exists(elsewhere)) EXPECT_TRUE(stdfs::exists(elsewhere / account_.filename() / "data.db"));
    expect_outside_intact();
  }
}

TEST_F(RemoveAccountDirTest, TenThousandLevelsDeep) {
  stdfs::create_directories(account_);
  int fd = ::open(account_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  const int file = ::openat(fd, "bottom", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  ASSERT_TRUE(remove_account_dir(account_));
  EXPECT_FALSE(stdfs::exists(account_));
}

// A folder moved away and replaced by a link while it is being emptied: the
// link's target is never touched, the removal stops, and a rerun finishes.
TEST_F(RemoveAccountDirTest, AFolderSwappedForALinkMidwayRedirectsNothing) {
  fill(account_);
  const RemovalProbe swap = [&](std::string_view name) {
    if (name == "screenshots") {
      stdfs::rename(account_ / "screenshots", dir_ / "moved");
      stdfs::create_directory_symlink(outside_ / "target", account_ / "screenshots");
    }
    return std::error_code();
  };
  auto first = remove_account_dir(account_, {}, swap);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), kMovedText);
  expect_outside_intact();

  ASSERT_TRUE(remove_account_dir(account_));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(account_)));
  expect_outside_intact();
}

TEST_F(RemoveAccountDirTest, AFailureOrAStopMidwayLeavesTheRestForARerun) {
  fill(account_);
  const RemovalProbe unreadable = [](std::string_view name) {
    return name == "2025" ? std::make_error_code(std::errc::permission_denied) : std::error_code();
  };
  auto failed = remove_account_dir(account_, {}, unreadable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::errc::permission_denied);
  EXPECT_FALSE(stdfs::exists(account_ / "data.db")) << "what went before stays gone";
  EXPECT_TRUE(stdfs::exists(account_ / "screenshots" / "2025" / "03" / "a.png"));

  std::stop_source stop;
  stop.request_stop();
  auto stopped = remove_account_dir(account_, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, std::errc::operation_canceled);

  ASSERT_TRUE(remove_account_dir(account_));
  EXPECT_FALSE(stdfs::exists(account_));
  expect_outside_intact();
}

}  // namespace
}  // namespace sorvane::auth

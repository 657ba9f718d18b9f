#include "kernel/fs/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace sorvane::fs {
namespace {

namespace stdfs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "sorvane-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const stdfs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  // Everything in the folder, by name.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  stdfs::path dir_;
};

TEST_F(AtomicWrite, CreatesOrReplacesWithExactlyTheGivenBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string content;
  } cases[] = {
      {"absent target", std::nullopt, "hello"},
      {"longer old content is not left behind", std::string(10000, 'x'), "short"},
      {"empty content", "old", ""},
      {"binary content", "old", std::string("a\0b\xff\n", 5)},
  };
  for (const auto& c : cases) {
    auto target = dir_ / "state.json";
    stdfs::remove(target);
    if (c.before) put(target, *c.before);
    auto result = write_file_atomically(target, c.content);
    ASSERT_TRUE(result) << c.name << ": " << result.error().text();
    EXPECT_EQ(read(target), c.content) << c.name;
    EXPECT_EQ(entries(), std::set<std::string>{"state.json"}) << c.name;
  }
  // Byte spans take the same road.
  const std::uint8_t raw[] = {1, 2, 3};
  ASSERT_TRUE(write_file_atomically(dir_ / "raw.bin", std::span<const std::uint8_t>(raw)));
  EXPECT_EQ(read(dir_ / "raw.bin"), std::string("\x01\x02\x03"));
}

TEST_F(AtomicWrite, PathWithoutFileNameFailsAndCreatesNothing) {
  for (stdfs::path target : {stdfs::path(""), dir_ / "", dir_ / "..", dir_ / ".", stdfs::path("/")}) {
    auto result = write_file_atomically(target, "x");
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error().kind, IoErrorKind::invalid_input) << target;
    EXPECT_EQ(result.error().text(), "path has no file name");
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicWrite, FailedMoveOrCreateReportsTheSystemErrorAndLeavesNoTemporaryFile) {
  // The target is a folder: the move fails.
  stdfs::create_directory(dir_ / "config.toml");
  put(dir_ / "config.toml" / "inside", "kept");
  auto moved = write_file_atomically(dir_ / "config.toml", "new");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, IoErrorKind::os);
  EXPECT_EQ(moved.error().code, std::errc::is_a_directory);
  EXPECT_EQ(moved.error().text(), std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(read(dir_ / "config.toml" / "inside"), "kept");

  // The parent folder is missing: the temporary file cannot be created.
  auto created = write_file_atomically(dir_ / "missing" / "vault.snap", "new");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, std::errc::no_such_file_or_directory);

  EXPECT_EQ(entries(), std::set<std::string>{"config.toml"});
}

TEST_F(AtomicWrite, FailedWriteKeepsTheOldContent) {
  auto target = dir_ / "vault.snap";
  put(target, "old content");
  // In a child process, cap the file size so the write fails part-way.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = write_file_atomically(target, std::string(4096, 'n'));
    bool expected = !result && result.error().code == std::errc::file_too_large;
    std::_Exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(entries(), std::set<std::string>{"vault.snap"});
}

TEST_F(AtomicWrite, ConcurrentWritersOfOneTargetNeverCollide) {
  auto target = dir_ / "settings.toml";
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.push_back(std::string(1000 + i, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const auto& content : contents) {
    threads.emplace_back([&, content] {
      for (int round = 0; round < 25; ++round) {
        if (!write_file_atomically(target, content)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto final_content = read(target);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
  EXPECT_EQ(entries(), std::set<std::string>{"settings.toml"});
}

TEST(AtomicWriteNames, TemporarySiblingIsHiddenAndNamedByProcessAndSequence) {
  EXPECT_EQ(temp_sibling_path("/data/app/vault.snap", 4120, 0), stdfs::path("/data/app/.vault.snap.4120.0.tmp"));
  EXPECT_EQ(temp_sibling_path("vault.snap", 7, 18446744073709551615ULL),
            stdfs::path(".vault.snap.7.18446744073709551615.tmp"));
  EXPECT_EQ(temp_sibling_path("a/config.toml", 1, 2), stdfs::path("a/.config.toml.1.2.tmp"));
}

}  // namespace
}  // namespace sorvane::fs

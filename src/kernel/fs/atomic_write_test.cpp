#include "kernel/fs/atomic_write.hpp"
#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  static std::string read(const stdfs::path& p) { return testing::read_file(p); }
  static void put(const stdfs::path& p, std::string_view content) { testing::write_file(p, content); }
  static unsigned mode_of(const stdfs::path& p) { return testing::mode_of(p); }
  // Everything in the folder, by name.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  testing::TempDir temp_;
  const stdfs::path& dir_ = temp_.path();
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

// Each failing step is named, the target keeps its old content and no
// temporary file is left.
TEST_F(AtomicWrite, FailureNamesTheStepAndLeavesNoTemporaryFile) {
  // The target is a folder: the move fails.
  stdfs::create_directory(dir_ / "config.toml");
  put(dir_ / "config.toml" / "inside", "kept");
  auto moved = write_file_atomically(dir_ / "config.toml", "new");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, IoErrorKind::os);
  EXPECT_EQ(moved.error().step, IoStep::rename);
  EXPECT_EQ(moved.error().code, std::errc::is_a_directory);
  EXPECT_EQ(moved.error().text(), "rename: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(read(dir_ / "config.toml" / "inside"), "kept");

  // The parent folder is missing: the temporary file cannot be created.
  auto created = write_file_atomically(dir_ / "missing" / "vault.snap", "new");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(created.error().text(), "open: " + std::make_error_code(std::errc::no_such_file_or_directory).message());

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
    bool expected = !result && result.error().code == std::errc::file_too_large &&
                    result.error().step == IoStep::write && result.error().text().starts_with("write: ");
    std::_Exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(entries(), std::set<std::string>{"vault.snap"});
}

TEST_F(AtomicWrite, NewFilesArePrivateWhateverTheUmask) {
  const mode_t old_umask = ::umask(0);
  put(dir_ / "shared.toml", "old");
  ::chmod((dir_ / "shared.toml").c_str(), 0644);
  for (const char* name : {"vault.snap", "shared.toml"}) {
    ASSERT_TRUE(write_file_atomically(dir_ / name, "secret")) << name;
    EXPECT_EQ(mode_of(dir_ / name), 0600u) << name;
  }
  ::umask(old_umask);
}

// A writer killed part-way leaves its temporary file; the next write
// removes it, and leaves alone what belongs to a live writer or is no
// temporary file of ours.
TEST_F(AtomicWrite, NextWriteRemovesWhatADeadWriterLeft) {
  const auto target = dir_ / "vault.snap";
  const auto leftover = testing::leave_dead_writer_temp(target, "half a vault");
  ASSERT_TRUE(leftover && stdfs::exists(*leftover));
  // The dead writer's id, as its temporary name holds it.
  const auto dead_pid = std::stoull(leftover->filename().string().substr(std::string(".vault.snap.").size()));

  // A live writer: a child that waits until the test closes its pipe.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::close(gate[1]);
    char c;
    while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
    }
    std::_Exit(0);
  }
  ::close(gate[0]);

  const auto pid_of = [](pid_t p) { return static_cast<std::uint64_t>(p); };
  const auto earlier_self = temp_sibling_path(target, pid_of(::getpid()), next_temp_sequence() + 1000);
  const auto live_temp = temp_sibling_path(target, pid_of(live), 3);
  const auto other_target = temp_sibling_path(dir_ / "vault.snapx", dead_pid, 0);
  const auto dead_link = temp_sibling_path(target, dead_pid, 1);
  put(earlier_self, "left by an earlier process with our id");
  put(live_temp, "in progress");
  put(other_target, "another file's");
  put(dir_ / ".vault.snap.x.0.tmp", "not our pattern");
  stdfs::create_symlink(dir_ / "elsewhere", dead_link);

  ASSERT_TRUE(write_file_atomically(target, "whole"));
  ::close(gate[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, 0), live);

  EXPECT_EQ(read(target), "whole");
  EXPECT_EQ(entries(), (std::set<std::string>{"vault.snap", live_temp.filename(), other_target.filename(),
                                              ".vault.snap.x.0.tmp", dead_link.filename()}));
}

TEST_F(AtomicWrite, NeverRemovesANameItDidNotCreate) {
  const auto target = dir_ / "vault.snap";
  put(target, "old");
  const auto next = temp_sibling_path(target, static_cast<std::uint64_t>(::getpid()), next_temp_sequence());
  stdfs::create_symlink(dir_ / "elsewhere", next);
  auto result = write_file_atomically(target, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, IoStep::open);
  EXPECT_EQ(result.error().code, std::errc::file_exists);
  EXPECT_TRUE(stdfs::is_symlink(next)) << "what sat at the name is still there";
  EXPECT_EQ(read(target), "old");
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

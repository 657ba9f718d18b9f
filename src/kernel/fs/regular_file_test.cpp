#include "kernel/fs/regular_file.hpp"
#include "kernel/fs/testing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace sorvane::fs {
namespace {

namespace stdfs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  const stdfs::path& dir_ = temp_.path();
};

// Whatever sits at the name, the open returns at once: a FIFO with nobody
// at its other end would otherwise hold it forever.
TEST_F(RegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  stdfs::create_directory(dir_ / "folder");
  stdfs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_ / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  const std::error_code not_regular = FileErrc::not_regular_file;
  struct Case {
    const char* name;
    int flags;
    std::error_code error;
  } cases[] = {
      {"fifo", O_RDONLY, not_regular},
      {"fifo", O_WRONLY | O_APPEND | O_CREAT, not_regular},
      {"fifo", O_RDWR | O_CREAT, not_regular},
      {"link-to-fifo", O_RDONLY, not_regular},
      {"socket", O_RDONLY, not_regular},
      {"folder", O_RDONLY, std::error_code(EISDIR, std::system_category())},
      {"missing", O_RDONLY, std::error_code(ENOENT, std::system_category())},
  };
  for (const auto& c : cases) {
    auto fd = open_regular_file(dir_ / c.name, c.flags);
    ASSERT_FALSE(fd.has_value()) << c.name << " " << c.flags;
    EXPECT_EQ(fd.error(), c.error) << c.name << " " << c.flags << ": " << fd.error().message();
  }
  EXPECT_EQ(not_regular.message(), "not a regular file");
  ::close(listener);
}

TEST_F(RegularFile, OpensAndCreatesPlainFilesBlocking) {
  const mode_t old_umask = ::umask(0);
  auto created = open_regular_file(dir_ / "made.log", O_WRONLY | O_APPEND | O_CREAT);
  ::umask(old_umask);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(::write(*created, "line\n", 5), 5);
  EXPECT_EQ(::fcntl(*created, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(*created, F_GETFD) & FD_CLOEXEC, 0);
  ::close(*created);
  EXPECT_EQ(testing::mode_of(dir_ / "made.log"), 0600u);

  auto read_back = open_regular_file(dir_ / "made.log", O_RDONLY);
  ASSERT_TRUE(read_back.has_value());
  char buffer[8] = {};
  EXPECT_EQ(::read(*read_back, buffer, sizeof buffer), 5);
  ::close(*read_back);
}

TEST_F(RegularFile, LockExcludesOtherHoldersUntilReleased) {
  const auto path = dir_ / ".vault.snap.lock";
  // Another open of the file, as another process would have.
  auto held_elsewhere = [&] {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  };
  {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_TRUE(held_elsewhere());
    std::optional<FileLock> moved(std::move(*lock));
    EXPECT_TRUE(held_elsewhere()) << "moving keeps the lock";
  }
  EXPECT_FALSE(held_elsewhere());
  EXPECT_TRUE(FileLock::acquire(path).has_value()) << "the file stays and is locked again";

  ASSERT_EQ(::mkfifo((dir_ / "fifo.lock").c_str(), 0600), 0);
  EXPECT_EQ(FileLock::acquire(dir_ / "fifo.lock").error(), std::error_code(FileErrc::not_regular_file));
}

}  // namespace
}  // namespace sorvane::fs

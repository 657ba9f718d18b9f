#include "single_instance/single_instance.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::single_instance {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Hand-offs from the accept thread, waited for.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Handoff> got;
  std::function<void(Handoff)> receiver() {
    return [this](Handoff h) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  std::vector<Handoff> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return got.size() >= n; }));
    return got;
  }
};

Options options_in(const stdfs::path& folder) {
  Options o;
  o.folder = folder;
  o.retry_for = 0ms;
  o.stall_limit = 100ms;
  return o;
}

int connect_to(const stdfs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, socket_path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// What the primary answers before it closes; waits for the close.
std::string answer_of(int fd) {
  std::string got;
  char buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) return got + "<no close>";
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(RuntimeFolder, OwnVariableThenTheSessionsThenTheLocalFolder) {
  std::map<std::string, std::string> env;
  auto get = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(runtime_folder("com.x", std::nullopt, get), std::nullopt);
  EXPECT_EQ(runtime_folder("com.x", stdfs::path("/home/me/.local/share/com.x"), get),
            stdfs::path("/home/me/.local/share/com.x/run"));
  env["XDG_RUNTIME_DIR"] = "relative/dir";
  EXPECT_EQ(runtime_folder("com.x", std::nullopt, get), std::nullopt);
  env["XDG_RUNTIME_DIR"] = "/run/user/1000";
  EXPECT_EQ(runtime_folder("com.x", std::nullopt, get), stdfs::path("/run/user/1000/com.x"));
  env["SORVANE_RUNTIME_DIR"] = "/tmp/mine";
  EXPECT_EQ(runtime_folder("com.x", std::nullopt, get), stdfs::path("/tmp/mine"));
}

TEST(RuntimeFolder, PrivateAndOursOrRefused) {
  fs::testing::TempDir dir;
  const stdfs::path folder = dir.path() / "a" / "run";
  ASSERT_TRUE(prepare_runtime_folder(folder));
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(prepare_runtime_folder(folder));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  stdfs::create_directory_symlink(folder, dir.path() / "link");
  EXPECT_EQ(prepare_runtime_folder(dir.path() / "link").error(), "the runtime folder is a link");
  stdfs::create_directory(dir.path() / "theirs");
  ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 4242, 4242), 0);
  EXPECT_EQ(prepare_runtime_folder(dir.path() / "theirs").error(), "the runtime folder belongs to another user");
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(prepare_runtime_folder(dir.path() / "file").error(), "the runtime folder is not a folder");
}

TEST(HandoffLine, JsonKeepsEveryArgumentWhole) {
  Handoff h{"/home/me", {"/usr/bin/sorvane", "a|b", "sorvane://invite?code=A1", "\xff not utf-8"}};
  std::string line = encode_handoff(h);
  EXPECT_EQ(line.back(), '\n');
  auto back = decode_handoff(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, "/home/me");
  EXPECT_EQ(back->args, (std::vector<std::string>{"/usr/bin/sorvane", "a|b", "sorvane://invite?code=A1"}));
}

TEST(HandoffLine, RefusedInputNamesOnlyItsDefect) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "hand-off is not a JSON object"},
      {"[1]", "hand-off is not a JSON object"},
      {"{\"v\":1,\"cwd\":\"\xc3\",\"args\":[]}", "hand-off is not UTF-8"},
      {"{\"v\":2,\"cwd\":\"\",\"args\":[]}", "hand-off of another version"},
      {"{\"v\":1,\"cwd\":3,\"args\":[]}", "hand-off without its fields"},
      {"{\"v\":1,\"cwd\":\"\",\"args\":[1]}", "hand-off argument is not a text"},
      {"{\"v\":1,\"cwd\":\"\",\"args\":[\"" + std::string(kMaxHandoffBytes, 'a') + "\"]}", "hand-off too long"},
  };
  for (const auto& [line, reason] : cases) EXPECT_EQ(decode_handoff(line).error(), reason) << line.substr(0, 40);
}

TEST(SingleInstance, ALaterStartHandsOverAndThePrimaryDeliversAfterSetup) {
  fs::testing::TempDir dir;
  Options options = options_in(dir.path() / "run");
  Decision first = decide(options, {"/", {"sorvane"}});
  ASSERT_EQ(first.outcome, Decision::Outcome::primary) << first.message;

  Decision later = decide(options, {"/home/me", {"sorvane", "sorvane://verify-email?token=x"}});
  EXPECT_EQ(later.outcome, Decision::Outcome::handed_off);
  // Queued until setup is done, then delivered in order.
  decide(options, {"/tmp", {"sorvane"}});
  Received received;
  first.primary->deliver_to(received.receiver());
  auto got = received.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Handoff{"/home/me", {"sorvane", "sorvane://verify-email?token=x"}}));
  EXPECT_EQ(got[1].cwd, "/tmp");

  // When the primary goes, the next start becomes the primary.
  first.primary.reset();
  Decision next = decide(options, {"/", {}});
  EXPECT_EQ(next.outcome, Decision::Outcome::primary);
}

TEST(SingleInstance, BadOrStalledHandoffsAreDroppedWithoutHoldingUpOthers) {
  fs::testing::TempDir dir;
  Options options = options_in(dir.path() / "run");
  Decision primary = decide(options, {});
  ASSERT_EQ(primary.outcome, Decision::Outcome::primary);
  Received received;
  primary.primary->deliver_to(received.receiver());
  const stdfs::path socket_path = options.folder / kSocketName;

  int stalled = connect_to(socket_path);
  ASSERT_EQ(::send(stalled, "{\"v\":1,", 7, MSG_NOSIGNAL), 7);
  int not_json = connect_to(socket_path);
  ASSERT_EQ(::send(not_json, "hello\n", 6, MSG_NOSIGNAL), 6);
  int cut = connect_to(socket_path);
  ASSERT_EQ(::send(cut, "{\"v\":1", 6, MSG_NOSIGNAL), 6);
  ::shutdown(cut, SHUT_WR);
  int oversized = connect_to(socket_path);
  std::string big(kMaxHandoffBytes + 10, 'a');
  std::thread writer([&] { ::send(oversized, big.data(), big.size(), MSG_NOSIGNAL); });

  // A good hand-off goes through while the stalled one waits.
  EXPECT_EQ(decide(options, {"/ok", {"x"}}).outcome, Decision::Outcome::handed_off);
  EXPECT_EQ(received.wait_for(1).at(0).cwd, "/ok");

  EXPECT_EQ(answer_of(not_json), "refused\n");
  EXPECT_EQ(answer_of(cut), "");
  EXPECT_EQ(answer_of(oversized), "");
  EXPECT_EQ(answer_of(stalled), "");
  writer.join();
  for (int fd : {stalled, not_json, cut, oversized}) ::close(fd);
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.got.size(), 1u);
}

TEST(SingleInstance, AStaleSocketIsReplacedByTheLockHolder) {
  fs::testing::TempDir dir;
  Options options = options_in(dir.path() / "run");
  ASSERT_TRUE(prepare_runtime_folder(options.folder));
  {
    // A primary that died leaves its socket behind, listening no more.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (options.folder / kSocketName).c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  Decision d = decide(options, {});
  ASSERT_EQ(d.outcome, Decision::Outcome::primary) << d.message;
  EXPECT_EQ(decide(options, {}).outcome, Decision::Outcome::handed_off);
}

TEST(SingleInstance, NeverASecondPrimaryBesideALockHolderThatDoesNotAnswer) {
  fs::testing::TempDir dir;
  Options options = options_in(dir.path() / "run");
  ASSERT_TRUE(prepare_runtime_folder(options.folder));
  int holder = ::open((options.folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  options.retry_every = 1ms;
  options.retry_for = 3ms;
  Decision d = decide(options, {});
  EXPECT_EQ(d.outcome, Decision::Outcome::no_receiver);
  EXPECT_EQ(d.message, "another instance holds the lock but does not answer; not starting a second one");
  ::close(holder);
}

TEST(SingleInstance, NoLockNoStart) {
  fs::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  Decision d = decide(options_in(dir.path() / "file"), {});
  EXPECT_EQ(d.outcome, Decision::Outcome::unusable);

  async::Runtime runtime({.workers = 1});
  struct NoEvents final : platform::EventSink {
    void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
  } events;
  platform::Shell shell(events, runtime.executor());
  std::optional<int> ended;
  shell.add_plugin(single_instance_plugin([] { return std::optional<Options>(); }, {}, [&](int c) { ended = c; }));
  ::testing::internal::CaptureStderr();
  shell.init_plugins();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sorvane: no runtime folder: set XDG_RUNTIME_DIR, SORVANE_RUNTIME_DIR or HOME\n");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(shell.plugin_names(), std::vector<std::string>{"single-instance"});
}

TEST(SingleInstance, APeerOfAnotherUserIsNotUs) {
  fs::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const stdfs::path path = dir.path() / "peer.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::listen(listener, 2), 0);
  for (uid_t uid : {::geteuid(), uid_t{65534}}) {
    pid_t child = ::fork();
    if (child == 0) {
      if (uid != ::geteuid() && ::setresuid(uid, uid, uid) != 0) _exit(2);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      _exit(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 3);
    }
    int fd = ::accept(listener, nullptr, nullptr);
    EXPECT_EQ(peer_is_same_user(fd), uid == ::geteuid()) << uid;
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(listener);
}

}  // namespace
}  // namespace sorvane::single_instance

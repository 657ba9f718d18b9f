// Start-up as a person meets it, through the real `sorvane` binary, each
// measure beside a minimal program doing the same work (the floor, built
// here), in turn, in the same run:
//   launch        from spawning to the answer of the first command, with the
//                 folders of an earlier start; median, ours over the floor's
//   second start  from spawning a later start, while a primary runs, to its
//                 exit after handing over its arguments; median, ours over a
//                 floor that sends the same line to the same primary
// Targets: the first answer within 150 ms; a later start gone within 50 ms.
// `--sorvane=PATH` measures another build. Exits non-zero when something
// cannot be measured.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../support/bench_home.hpp"
#include "../support/stats.hpp"


namespace {

using sorvane::bench::TempHome;
namespace bench = sorvane::bench;

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 15;
constexpr int kSafetyMs = 30'000;

[[noreturn]] void cannot(const std::string& why) {
  std::fprintf(stderr, "bench_startup: cannot measure: %s\n", why.c_str());
  std::exit(2);
}


class Child {
 public:
  Child(const std::string& binary, const TempHome& home, std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) cannot("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (home.path.empty()) cannot("no temporary folder");
    std::vector<std::string> env = bench::environment_for(home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) cannot("spawning " + binary + ": " + std::strerror(spawned));
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    close_input();
    ::close(out_);
    if (!waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(in_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) cannot("the child stopped reading");
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Waits for the first line of output.
  void first_line() {
    char c;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, kSafetyMs) <= 0) cannot("no answer within 30 s");
      ssize_t n = ::read(out_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) cannot("the child ended before answering");
      if (c == '\n') return;
    }
  }
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool waited_ = false;
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

using ::sorvane::bench::median;

double launch(const std::string& binary, const TempHome& home) {
  auto start = Clock::now();
  Child child(binary, home, {});
  child.send("{\"id\":1,\"cmd\":\"deeplink_take_pending\"}\n");
  child.first_line();
  double ms = ms_since(start);
  child.close_input();
  if (child.wait() != 0) cannot(binary + " did not end cleanly");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string sorvane = sorvane::bench::sorvane_binary_from_args(argc, argv, SORVANE_BINARY);
  const std::string floor = STARTUP_FLOOR_BINARY;
  std::printf("sorvane: %s\nfloor:   %s\n", sorvane.c_str(), floor.c_str());

  {
    TempHome ours_home, floor_home;
    launch(sorvane, ours_home);  // the folders exist from here on
    std::vector<double> ours, base;
    for (int i = 0; i < kRuns; ++i) {
      ours.push_back(launch(sorvane, ours_home));
      base.push_back(launch(floor, floor_home));
    }
    std::printf("launch       %7.2f ms to the first answer, floor %6.2f ms, ours/floor %6.2fx   target <= 150 ms\n",
                median(ours), median(base), median(ours) / median(base));
  }
  {
    TempHome home;
    Child primary(sorvane, home, {});
    primary.send("{\"id\":1,\"cmd\":\"deeplink_take_pending\"}\n");
    primary.first_line();
    const std::string socket = (home.path / "run" / "instance.sock").string();
    const std::string link = "sorvane://invite?code=B2";
    const std::string line =
        R"({"v":1,"cwd":")" + home.path.string() + R"(","args":[")" + sorvane + R"(",")" + link + R"("]})";
    std::vector<double> ours, base;
    for (int i = 0; i < kRuns; ++i) {
      auto start = Clock::now();
      Child later(sorvane, home, {link});
      later.close_input();
      if (later.wait() != 0) cannot("a later start did not exit 0");
      ours.push_back(ms_since(start));
      start = Clock::now();
      Child same(floor, home, {socket, line});
      same.close_input();
      if (same.wait() != 0) cannot("the floor's hand-off was not taken");
      base.push_back(ms_since(start));
    }
    std::printf("second start %7.2f ms to exit, floor %6.2f ms, ours/floor %6.2fx   target <= 50 ms\n", median(ours),
                median(base), median(ours) / median(base));
    primary.close_input();
    if (primary.wait() != 0) cannot("the primary did not end cleanly");
  }
  return 0;
}

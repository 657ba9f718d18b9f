// The JSON-lines bridge as the pages meet it: the real `sorvane` binary
// driven through pipes, beside a minimal C++ JSON-lines echo program (the
// floor, built beside this benchmark) driven the same way, in turn, in the
// same run. Answers are read in chunks of 64 KiB.
//   pipelined   many invocations of a real command of the command table
//               written at once; time per command, ours over the floor's (and
//               over a floor that writes each answer by itself)
//   round trip  one invocation at a time; median latency, ours over the floor's
//   start-up    from spawning to the first answer, ours over the floor's, with
//               the folders of an earlier start and (first start) without;
//               then resident memory and threads while idle
//   hostile     one line of 32 MiB, a long array in the command's arguments;
//               the process's peak resident memory over the line's size
// Targets: a pipelined command in at most 3 us and 4 times the floor; the
// first answer within 15 ms; under 12 MB resident when idle; the hostile
// line at most 8 times its size. `--sorvane=PATH` measures another build.
// Exits non-zero when something cannot be measured.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../support/bench_home.hpp"
#include "../support/stats.hpp"


namespace {

using sorvane::bench::TempHome;
namespace bench = sorvane::bench;

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCommand = R"(,"window":"main","cmd":"auth_get_lifecycle_epoch","args":{}})";
constexpr std::size_t kPipelined = 50'000;
constexpr int kRounds = 9;
constexpr int kRoundTrips = 2'000;
constexpr int kStarts = 9;

[[noreturn]] void cannot(const std::string& why) {
  std::fprintf(stderr, "bench_bridge: cannot measure: %s\n", why.c_str());
  std::exit(2);
}

std::string invocation(std::size_t id) { return "{\"id\":" + std::to_string(id) + std::string(kCommand) + "\n"; }

// A folder of the run's own for the binary's files, removed afterwards.

// A child process whose standard input and output are pipes.
class Child {
 public:
  Child(const std::string& binary, const TempHome& home, const char* arg = nullptr) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) cannot("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (home.path.empty()) cannot("no temporary folder");
    std::vector<std::string> env = bench::environment_for(home);
    // Each run its own primary instance.
    env.push_back("SORVANE_RUNTIME_DIR=" + (home.path / "run").string());
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(arg), nullptr};
    int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) cannot("spawning " + binary + ": " + std::strerror(spawned));
    in_ = in[1];
    out_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  void write_all(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(in_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        cannot("the child stopped reading");
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads until `n` more answers have arrived; the last one is kept.
  void read_lines(std::size_t n) {
    while (n > 0) {
      if (start_ == end_) {
        ssize_t got = ::read(out_, buffer_, sizeof buffer_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) cannot("the child ended before answering");
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      const char* from = buffer_ + start_;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
      if (nl == nullptr) {
        line_.append(from, end_ - start_);
        start_ = end_;
        continue;
      }
      line_.append(from, static_cast<std::size_t>(nl - from));
      start_ = static_cast<std::size_t>(nl - buffer_) + 1;
      if (--n > 0) line_.clear();
    }
  }
  std::string take_line() { return std::exchange(line_, {}); }

  // Ends the child after its input and returns its peak resident KiB.
  long finish() {
    close_input();
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return usage.ru_maxrss;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  char buffer_[1 << 16];
  std::size_t start_ = 0, end_ = 0;
  std::string line_;
};

using ::sorvane::bench::median;

// Seconds for `kPipelined` invocations written at once to be answered.
double pipelined(Child& child, const std::string& batch) {
  auto start = Clock::now();
  std::thread writer([&] { child.write_all(batch); });
  child.read_lines(kPipelined);
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return seconds;
}

// Median microseconds of one invocation written and answered at a time.
double round_trip(Child& child, const std::string& line, int count) {
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    child.write_all(line);
    child.read_lines(1);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return median(micros);
}

struct Idle {
  long rss_kib = -1;
  long threads = -1;
};

Idle idle_of(pid_t pid) {
  Idle idle;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) idle.rss_kib = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) idle.threads = std::atol(line.c_str() + 8);
  }
  return idle;
}

// Milliseconds from spawning to the first answer, and the process while idle.
double start_up(const std::string& binary, const TempHome& home, Idle* idle) {
  auto start = Clock::now();
  Child child(binary, home);
  child.write_all(invocation(1));
  child.read_lines(1);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (idle) *idle = idle_of(child.pid());
  child.finish();
  return ms;
}

// Peak resident KiB of a run that reads `line` and one trivial invocation.
long peak_with(const std::string& binary, const std::string& line) {
  TempHome home;
  Child child(binary, home);
  std::thread writer([&] {
    child.write_all(line);
    child.write_all(invocation(2));
  });
  child.read_lines(line.empty() ? 1 : 2);
  writer.join();
  return child.finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string sorvane = sorvane::bench::sorvane_binary_from_args(argc, argv, SORVANE_BINARY);
  const std::string floor = ECHO_FLOOR_BINARY;
  std::printf("bridge: %s\nfloor:  %s\n", sorvane.c_str(), floor.c_str());

  std::string batch;
  for (std::size_t i = 0; i < kPipelined; ++i) batch += invocation(i);

  {
    TempHome home_a, home_b;
    Child ours(sorvane, home_a), base(floor, home_b);
    for (Child* c : {&ours, &base}) {
      c->write_all(invocation(0));
      c->read_lines(1);
      if (c->take_line().rfind("{\"id\":0,\"ok\":", 0) != 0) cannot("a wrong answer to the first invocation");
      round_trip(*c, invocation(7), kRoundTrips / 4);  // warm-up
    }
    // Latency first: right after a long burst, a process's next answers
    // come slower for a while, which would measure the burst, not the bridge.
    // Both in turns, so that both meet the same drift of a shared machine.
    const std::string line = invocation(7);
    std::vector<double> rt_ours, rt_base, rt_ratio;
    for (int r = 0; r < kRounds; ++r) {
      rt_ours.push_back(round_trip(ours, line, kRoundTrips / kRounds));
      rt_base.push_back(round_trip(base, line, kRoundTrips / kRounds));
      rt_ratio.push_back(rt_ours.back() / rt_base.back());
    }
    std::printf("round trip  %6.2f us median, floor %5.2f us, ours/floor %5.2fx\n", median(rt_ours),
                median(rt_base), median(rt_ratio));
    // The second floor writes each answer at once, as a program without a
    // held output would.
    TempHome home_c;
    Child each(floor, home_c, "--write-each");
    for (Child* c : {&ours, &base, &each}) pipelined(*c, batch);  // warm-up
    std::vector<double> ours_s, base_s, each_s, ratio, each_ratio;
    for (int r = 0; r < kRounds; ++r) {
      double a = pipelined(ours, batch);
      double b = pipelined(base, batch);
      double c = pipelined(each, batch);
      ours_s.push_back(a);
      base_s.push_back(b);
      each_s.push_back(c);
      ratio.push_back(a / b);
      each_ratio.push_back(a / c);
    }
    auto per_command = [](const std::vector<double>& s) { return median(s) / kPipelined * 1e6; };
    std::printf("pipelined   %6.2f us a command, floor %5.2f us, ours/floor %5.2fx (median of %d pairs)"
                "   target <= 3 us and <= 4x\n",
                per_command(ours_s), per_command(base_s), median(ratio), kRounds);
    std::printf("            floor writing each answer at once %5.2f us, ours/that floor %5.2fx\n",
                per_command(each_s), median(each_ratio));
  }

  // A first start makes the folders, the vault key and the log; later
  // starts find them.
  std::vector<double> first_ours, first_base, start_ours, start_base, start_ratio;
  Idle idle;
  for (int i = 0; i < kStarts; ++i) {
    TempHome ours_home, base_home;
    first_ours.push_back(start_up(sorvane, ours_home, nullptr));
    first_base.push_back(start_up(floor, base_home, nullptr));
    double a = start_up(sorvane, ours_home, i == 0 ? &idle : nullptr);
    double b = start_up(floor, base_home, nullptr);
    start_ours.push_back(a);
    start_base.push_back(b);
    start_ratio.push_back(a / b);
  }
  std::printf("start-up    %6.2f ms to the first answer, floor %5.2f ms, ours/floor %5.2fx   target <= 15 ms\n",
              median(start_ours), median(start_base), median(start_ratio));
  std::printf("first start %6.2f ms to the first answer with new folders, floor %5.2f ms\n", median(first_ours),
              median(first_base));
  if (idle.rss_kib < 0) cannot("the idle process's status");
  std::printf("idle        %6.2f MB resident, %ld threads   target < 12 MB\n", idle.rss_kib / 1024.0,
              idle.threads);

  // One line just under the bridge's limit.
  std::string hostile = R"({"id":1,"window":"main","cmd":"auth_get_lifecycle_epoch","args":{"x":[0)";
  while (hostile.size() < (std::size_t{32} << 20) - 16) hostile += ",0";
  hostile += "]}}\n";
  long base_kib = peak_with(sorvane, "");
  long peak_kib = peak_with(sorvane, hostile);
  double grew = static_cast<double>(peak_kib - base_kib) * 1024;
  std::printf("hostile     %6.1f MiB line, peak %.1f MiB over a quiet run's, %.2fx the line   target <= 8x\n",
              hostile.size() / 1048576.0, grew / 1048576.0, grew / static_cast<double>(hostile.size()));
  return 0;
}

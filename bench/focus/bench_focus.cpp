// One foreground sample of the X11 backend against a bare XCB program that
// makes the same requests (the active window and the idle time, then the
// window's title, process id, machine and client record), on the same Xvfb
// in the same run. The contenders run in alternating blocks so that load
// from elsewhere falls on both alike; printed is the ratio of our median CPU
// time per sample over the bare program's (target: at most 1.5), and of the
// wall times. Then the instructions of one sample under callgrind, over
// 1000 samples (the whole poll step comes with the tracker loop).
//
// Without Xvfb or valgrind it stops with an error.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/focus/x11/x11_platform.hpp"
#include "x11_fixture.hpp"
#include "../support/bare_xcb_sampler.hpp"
#include "../support/stats.hpp"

namespace {

using namespace sorvane;

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double wall_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using ::sorvane::bench::median;

// Samples without foreground (a reply later than the budget).
[[gnu::noinline]] int run_samples(platform::focus::FocusPlatform& p, int n) {
  int misses = 0;
  for (int i = 0; i < n; ++i) misses += !p.sample().foreground;
  return misses;
}

int samples_only(int n) {
  async::SystemClock clock;
  auto p = platform::focus::open_x11_platform(std::getenv("DISPLAY"), clock);
  if (!p) return 2;
  // Outside the measured part: under callgrind the first samples translate
  // the code and may miss the reply budget.
  for (int i = 0; i < 20; ++i) (*p)->sample();
  if (const int misses = run_samples(**p, n)) {
    std::fprintf(stderr, "bench_focus: %d of %d samples under callgrind found no foreground\n", misses, n);
  }
  return 0;
}

// Instructions of run_samples under callgrind, or -1.
long long callgrind_instructions(const std::string& self, const std::string& display, int n) {
  const std::string out = "/tmp/bench_focus_callgrind." + std::to_string(::getpid());
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    const std::string out_arg = "--callgrind-out-file=" + out;
    const std::string count = std::to_string(n);
    ::execlp("valgrind", "valgrind", "--tool=callgrind", "--quiet", "--collect-atstart=no",
             "--toggle-collect=*run_samples*", out_arg.c_str(), self.c_str(), "--samples-only", count.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_focus: the sampling run under callgrind ended with status %d\n", status);
    return -1;
  }
  std::ifstream in(out);
  std::string line;
  long long total = -1;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) total = std::atoll(line.c_str() + line.find(':') + 1);
  }
  std::remove(out.c_str());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--samples-only") return samples_only(std::atoi(argv[2]));
  try {
    testing::x11::XvfbServer xvfb;
    testing::x11::WindowManagerStandIn wm(xvfb.display());
    testing::x11::TestWindow alpha(xvfb.display(), {.cls = "editor-alpha", .title = "draft.txt - Editor"});
    wm.activate(alpha.window());

    async::SystemClock clock;
    auto ours = platform::focus::open_x11_platform(xvfb.display(), clock);
    if (!ours) {
      std::fprintf(stderr, "bench_focus: the X11 backend did not open: %s\n", ours.error().c_str());
      return 1;
    }
    bench::BareSampler bare(xvfb.display());

    constexpr int kBlocks = 40, kPerBlock = 50;
    std::vector<double> our_cpu, bare_cpu, our_wall, bare_wall;
    for (int b = 0; b < kBlocks; ++b) {
      double c0 = thread_cpu_us(), w0 = wall_us();
      for (int i = 0; i < kPerBlock; ++i) {
        if (!(*ours)->sample().foreground) {
          std::fprintf(stderr, "bench_focus: a sample found no foreground\n");
          return 1;
        }
      }
      our_cpu.push_back((thread_cpu_us() - c0) / kPerBlock);
      our_wall.push_back((wall_us() - w0) / kPerBlock);
      c0 = thread_cpu_us();
      w0 = wall_us();
      for (int i = 0; i < kPerBlock; ++i) bare.sample();
      bare_cpu.push_back((thread_cpu_us() - c0) / kPerBlock);
      bare_wall.push_back((wall_us() - w0) / kPerBlock);
    }
    std::printf("x11 sample cpu: ours %.1f us, bare xcb %.1f us, ratio %.2f (target <= 1.5)\n", median(our_cpu),
                median(bare_cpu), median(our_cpu) / median(bare_cpu));
    std::printf("x11 sample wall: ours %.1f us, bare xcb %.1f us, ratio %.2f\n", median(our_wall),
                median(bare_wall), median(our_wall) / median(bare_wall));

    constexpr int kPolls = 1000;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    const long long instructions = callgrind_instructions(self, xvfb.display(), kPolls);
    if (instructions < 0) {
      std::fprintf(stderr, "bench_focus: callgrind could not run (is valgrind installed?)\n");
      return 1;
    }
    std::printf("x11 sample instructions (callgrind, %d samples): %lld per sample (target per poll <= 300000)\n",
                kPolls, instructions / kPolls);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_focus: %s\n", e.what());
    return 1;
  }
  return 0;
}

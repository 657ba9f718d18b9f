// Sixty seconds of focus tracking against Xvfb: the session's poll loop runs
// in this process on the X11 backend at the product's cadence while two
// windows take turns in front every 5 s. Measured from /proc/self/task: the
// CPU time of the threads named "focus-*" and of the loop's own (the
// runtime's workers and blocking threads), target at most 60 ms together.
// The reference runs beside it for the same minute: a bare XCB client making
// the same sample requests at the same cadence on a thread of its own.
// Printed is ours over the reference's CPU time.
//
// Without Xvfb, or when the loop records nothing, it stops with an error.

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "../support/bare_xcb_sampler.hpp"
#include "../support/bench_folder.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "feature/focus/platform/media_meter.hpp"
#include "feature/focus/poll/poll_loop.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "platform/focus/focus_platform.hpp"
#include "x11_fixture.hpp"

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kRun = 60s;
constexpr auto kSwitchEvery = 5s;

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_focus_tracking cannot run: %s\n", what.c_str());
  return 1;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct TaskCpu {
  std::string name;
  double ms = 0;
};

// Every thread of this process: its name from stat, its CPU time from
// schedstat (nanoseconds; stat counts only whole clock ticks, its fallback).
std::map<pid_t, TaskCpu> task_cpu() {
  std::map<pid_t, TaskCpu> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    TaskCpu t{line.substr(open + 1, close - open - 1), 0};
    std::ifstream sched(entry.path() / "schedstat");
    long long ns = 0;
    if (sched >> ns) {
      t.ms = static_cast<double>(ns) / 1e6;
    } else {
      // utime and stime, the 12th and 13th fields after the name.
      std::istringstream rest(line.substr(close + 2));
      std::string field;
      long long ticks = 0;
      for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i >= 12) ticks += std::stoll(field);
      }
      t.ms = static_cast<double>(ticks) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    out.emplace(tid, std::move(t));
  }
  return out;
}

bool is_focus_thread(const std::string& name) { return name.rfind("focus-", 0) == 0; }

}  // namespace

int main() {
  try {
    testing::x11::XvfbServer xvfb;
    testing::x11::WindowManagerStandIn wm(xvfb.display());
    // Two applications: the test program under two names, since processes
    // are named after their executables.
    const auto dir = bench::make_bench_folder("bench-focus-tracking");
    if (dir.empty()) return fail("no folder for the test programs");
    const bench::RemovedAtExit folder{dir};
    for (const char* name : {"editor-alpha", "notes-beta"}) {
      std::filesystem::copy_file(testing::x11::test_window_program(), dir / name);
    }
    testing::x11::TestWindow alpha(xvfb.display(), {.cls = "editor-alpha", .title = "draft.txt - Editor"},
                                   (dir / "editor-alpha").string());
    testing::x11::TestWindow beta(xvfb.display(),
                                  {.cls = "notes-beta", .title = "list.md - Notes", .color = 0x993366, .pos = "300,10"},
                                  (dir / "notes-beta").string());
    wm.activate(alpha.window());
    const std::string display = xvfb.display();

    // Threads from here on, but the reference's, are the loop's.
    const auto before = task_cpu();
    async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
    auto clock = std::make_shared<async::SystemClock>();
    auto env = [display](std::string_view name) -> std::optional<std::string> {
      if (name == "DISPLAY") return display;
      return std::nullopt;
    };
    auto opened = platform::focus::open_focus_platform(env, *clock);
    if (!opened) return fail("the X11 backend did not open: " + opened.error().reason);
    std::shared_ptr<platform::focus::FocusPlatform> desktop = std::move(*opened);
    auto resolver = focus::NameResolver::create(desktop->process_queries(), *clock);
    if (!resolver) return fail("the name resolver did not start: " + resolver.error());
    auto writer = async::Channel<draft_persistence::FocusDraft>::create(1024);

    focus::PollLoopInputs in;
    in.platform = desktop;
    in.resolver = *resolver;
    in.media = std::make_shared<focus::MediaMeter>(*clock, focus::unknown_media_measurer());
    in.writer = writer.sender;
    in.clock = clock;
    in.blocking = rt.blocking();
    in.executor = rt.executor();
    writer.sender = {};
    auto session = in.session;
    const auto start_cpu = task_cpu();
    const double start_process = process_cpu_ms(), start_main = thread_cpu_ms();
    const auto start = SteadyClock::now();
    auto loop = async::spawn(rt.executor(), "bench.poll",
                             [inp = std::move(in)]() mutable { return focus::run_poll_loop(std::move(inp)); });

    // The reference, at the loop's sampling cadence.
    const auto cadence = std::chrono::duration_cast<SteadyClock::duration>(focus_pipeline::PollLoopConfig{}.first_interval);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> bare_tid{0};
    double bare_ms = 0;
    int bare_samples = 0;
    std::thread bare([&] {
      bare_tid = ::gettid();
      bench::BareSampler sampler(display);
      const double t0 = thread_cpu_ms();
      for (auto next = SteadyClock::now(); !stop.load(); next += cadence) {
        sampler.sample();
        ++bare_samples;
        std::this_thread::sleep_until(next + cadence);
      }
      bare_ms = thread_cpu_ms() - t0;
    });

    for (int turn = 1; SteadyClock::now() - start < kRun; ++turn) {
      std::this_thread::sleep_until(std::min(start + turn * kSwitchEvery, start + kRun));
      if (SteadyClock::now() - start < kRun) wm.activate((turn % 2 ? beta : alpha).window());
    }
    const auto end_cpu = task_cpu();
    const double end_process = process_cpu_ms(), end_main = thread_cpu_ms();
    stop = true;
    bare.join();

    double focus_ms = 0, own_ms = 0;
    std::set<std::string> focus_names;
    for (const auto& [tid, t] : end_cpu) {
      if (before.contains(tid) || tid == bare_tid.load()) continue;
      const auto was = start_cpu.find(tid);
      const double used = t.ms - (was == start_cpu.end() ? 0 : was->second.ms);
      if (is_focus_thread(t.name)) {
        focus_ms += used;
        focus_names.insert(t.name);
      } else {
        own_ms += used;
      }
    }

    session.cancel();
    auto outcome = async::run_test(rt, [&]() -> asio::awaitable<focus::PollLoopOutcome> {
      auto r = co_await loop.join();
      co_return r ? *r : focus::PollLoopOutcome{focus::PollLoopOutcome::Kind::error, "join failed"};
    });
    int drafts = 0;
    std::set<std::string> apps;
    while (auto d = writer.receiver.try_receive()) {
      ++drafts;
      apps.insert(d->bundle_id);
    }
    if (outcome.kind != focus::PollLoopOutcome::Kind::stopped) return fail("the poll loop ended with " + outcome.error);
    if (apps.size() < 2) return fail("the loop did not record both windows (" + std::to_string(drafts) + " drafts)");

    std::string names;
    for (const auto& n : focus_names) names += (names.empty() ? "" : " ") + n;
    const double ours = focus_ms + own_ms;
    std::printf("60 s of tracking, a switch every 5 s: %d drafts of %zu applications\n", drafts, apps.size());
    std::printf("  focus threads %.1f ms (%s), the loop's own %.1f ms: ours %.1f ms (target <= 60 ms)\n", focus_ms,
                names.c_str(), own_ms, ours);
    std::printf("  every thread but the benchmark's own (getrusage, ended threads included): %.1f ms\n",
                (end_process - start_process) - (end_main - start_main) - bare_ms);
    std::printf("  bare xcb sampling at the same cadence: %.1f ms for %d samples; ours / bare = %.2f\n", bare_ms,
                bare_samples, ours / bare_ms);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}

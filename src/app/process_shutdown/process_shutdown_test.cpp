#include "app/process_shutdown/events_report.hpp"
#include "app/process_shutdown/exit_flush.hpp"
#include "app/process_shutdown/fallback_record.hpp"
#include "app/process_shutdown/session_end.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/fs/testing.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace sorvane::process_shutdown {
namespace {

using namespace std::chrono_literals;

TEST(ExitFlush, RunsItsStepsInOrderOnceWhoeverAsks) {
  ExitFlush flush;
  std::mutex mutex;
  std::vector<std::string> ran;
  auto step = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  flush.add(kLogFlushOrder, "log", step("log"));
  flush.add(kVaultCloseOrder, "vault", step("vault"));
  flush.add(100, "feature", step("feature"));
  EXPECT_EQ(flush.step_names(), (std::vector<std::string>{"feature", "vault", "log"}));
  // Two callers at once, one of them another thread: one run.
  auto other = std::async(std::launch::async, [&] { return flush.run_once(); });
  EXPECT_TRUE(flush.run_once());
  EXPECT_TRUE(other.get());
  flush.add(50, "late", step("late"));
  EXPECT_TRUE(flush.run_once());
  EXPECT_EQ(ran, (std::vector<std::string>{"feature", "vault", "log"}));
}

TEST(ExitFlush, AProcessStepRunsOnceInItsPlaceAndItsLatestFormWins) {
  std::vector<std::string> ran;
  add_process_exit_step(kVaultCloseOrder - 1, "threads", [&] { ran.push_back("stale"); });
  add_process_exit_step(kVaultCloseOrder - 1, "threads", [&] { ran.push_back("threads"); });
  ExitFlush flush;
  flush.add(kLogFlushOrder, "log", [&] { ran.push_back("log"); });
  flush.add(kVaultCloseOrder, "vault", [&] { ran.push_back("vault"); });
  EXPECT_TRUE(flush.run_once());
  EXPECT_EQ(ran, (std::vector<std::string>{"threads", "vault", "log"}));
  add_process_exit_step(kVaultCloseOrder - 1, "threads", [] {});
}

TEST(ExitFlush, AStepThatHangsDoesNotHoldTheExit) {
  ExitFlush flush;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  flush.add(1, "stuck", [released] { released.wait(); });
  // The limit has passed before the step ends: the caller goes on.
  EXPECT_FALSE(flush.run_once(0ms));
  release.set_value();
}

TEST(FallbackRecord, LatestRecordOnlyInAFolderMadeForIt) {
  fs::testing::TempDir dir;
  ShutdownFallbackRecorder recorder(dir.path() / "made" / "later" / std::string(kFallbackRecordName));
  recorder.write_shutdown_fallback_record(std::chrono::system_clock::time_point(1'700'000'000'123ms));
  recorder.write_shutdown_fallback_record(std::chrono::system_clock::time_point(1'700'000'000'456ms));
  std::ifstream in(recorder.path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "schema_version=1\nrecorded_at_ms=1700000000456\ncode=attempt_persistence_failed\n");
  EXPECT_EQ(fallback_record_text(std::chrono::system_clock::time_point(-5s)),
            "schema_version=1\nrecorded_at_ms=0\ncode=attempt_persistence_failed\n");
}

TEST(FallbackRecord, AFailureIsOneLineOnStandardError) {
  fs::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  ShutdownFallbackRecorder recorder(dir.path() / "file" / "record.log");
  ::testing::internal::CaptureStderr();
  recorder.write_shutdown_fallback_record(std::chrono::system_clock::now());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Sorvane shutdown fallback diagnostic write failed: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

struct NoEvents final : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

TEST(SessionEnd, SettlesQueuesFlushesAndExitsZero) {
  async::Runtime runtime({.workers = 1});
  NoEvents events;
  platform::Shell shell(events, runtime.executor());
  TelemetryState telemetry = new_stand_in_telemetry();
  telemetry.aggregator->entries["fp"] = ErrorEntry{.total = 2, .level = "error"};
  shell.states().manage(telemetry);

  std::vector<std::string> seen;
  std::optional<int> ended;
  ExitSide exits({[&](platform::Shell&) { seen.push_back("settle"); }, [&](int code) { ended = code; }});
  exits.flush().add(kVaultCloseOrder, "vault", [&] { seen.push_back("vault"); });

  // Before the hook is installed only the flush runs.
  ExitSide early({[&](platform::Shell&) { seen.push_back("early settle"); }, [&](int code) { ended = code; }});
  early.on_session_end();
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(seen.empty());

  exits.install_session_end_hook(shell);
  exits.on_session_end();
  EXPECT_TRUE(process_exiting());
  EXPECT_EQ(seen, (std::vector<std::string>{"settle", "vault"}));
  auto outbox = std::static_pointer_cast<MemoryOutbox>(telemetry.outbox)->items();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].second, std::nullopt) << "nobody is signed in";
  EXPECT_EQ(outbox[0].first.events.at(0).count, 2u);

  // A second way out runs the flush no second time.
  exits.flush().run_once();
  EXPECT_EQ(seen, (std::vector<std::string>{"settle", "vault"}));
}

}  // namespace
}  // namespace sorvane::process_shutdown

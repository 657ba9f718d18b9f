#include "kernel/logging/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/logging/log_files.hpp"
#include "kernel/logging/test_support.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::logging {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

class FakeClock {
 public:
  explicit FakeClock(system_clock::time_point t) : t_(t.time_since_epoch().count()) {}
  void set(system_clock::time_point t) { t_ = t.time_since_epoch().count(); }
  Clock clock() {
    return [this] { return system_clock::time_point(system_clock::duration(t_.load())); };
  }

 private:
  std::atomic<system_clock::rep> t_;
};

const system_clock::time_point kNoon = sys_days{2026y / 12 / 16} + 12h;

class Setup : public ::testing::Test {
 protected:
  void TearDown() override { reset_logging_for_tests(); }

  LogSettings settings(std::map<std::string, std::string> env = {}) {
    env_ = std::move(env);
    LogSettings s;
    s.clock = clock_.clock();
    s.getenv = [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    s.queue_capacity = 4096;
    return s;
  }
  fs::path log_file(const std::string& date) const { return dir_.path() / "logs" / ("sorvane-client.log." + date); }

  test::TempDir dir_;
  FakeClock clock_{kNoon};
  std::map<std::string, std::string> env_;
};

TEST_F(Setup, LifecycleLinesOpenAndCloseTheLog) {
  EXPECT_FALSE(enabled(Level::error, "app"));  // not set up yet: discarded
  init_logging(dir_.path(), settings());
  SLOG_INFO("app", "between");
  shutdown_logging();
  SLOG_INFO("app", "after shutdown");
  shutdown_logging();  // the second call logs nothing

  const std::string fields =
      "\"event_name\":\"client.lifecycle.%s\",\"schema_version\":1,\"service\":\"sorvane-client\","
      "\"service_version\":\"2.0.18\",\"environment\":\"prod\",\"component\":\"lifecycle\","
      "\"outcome\":\"success\",\"client_session_id\":\"" + ids::client_session_id() + "\"}";
  auto line = [&](const char* message, const char* which) {
    std::string f = fields;
    f.replace(f.find("%s"), 2, which);
    return std::string("{\"timestamp\":\"2026-12-16T12:00:00.000000Z\",\"level\":\"INFO\",\"fields\":{\"message\":\"") +
           message + "\"," + f + ",\"target\":\"sorvane_client_lib::kernel::logging\"}";
  };
  auto lines = test::read_lines(log_file("2026-12-16"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], line("客户端日志系统已就绪", "started"));
  EXPECT_NE(lines[1].find("\"message\":\"between\""), std::string::npos);
  EXPECT_EQ(lines[2], line("客户端日志系统准备退出", "stopped"));
}

TEST_F(Setup, EventsAroundMidnightLandInConsecutiveDailyFiles) {
  // Local time plays no part: use a zone far from UTC.
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();

  clock_.set(sys_days{2026y / 12 / 31} + 23h + 59min + 59s + 900ms);
  init_logging(dir_.path(), settings());
  SLOG_INFO("app", "before midnight");
  clock_.set(sys_days{2027y / 1 / 1} + 100ms);
  SLOG_INFO("app", "after midnight");
  shutdown_logging();

  if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  auto first = test::read_lines(log_file("2026-12-31"));
  auto second = test::read_lines(log_file("2027-01-01"));
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(first[1].find("before midnight"), std::string::npos);
  EXPECT_NE(second[0].find("\"timestamp\":\"2027-01-01T00:00:00.100000Z\""), std::string::npos);
  EXPECT_NE(second[0].find("after midnight"), std::string::npos);
  EXPECT_NE(second[1].find("client.lifecycle.stopped"), std::string::npos);
}

TEST_F(Setup, EnvironmentFilterAppliesAndFallsBackToInfo) {
  struct Case {
    const char* value;  // null: unset
    const char* written;  // first letters of the levels written
  } cases[] = {
      {nullptr, "IWE"},
      {"@@not a filter", "IWE"},
      {"debug", "DIWE"},
      {"error,app=warn", "WE"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::map<std::string, std::string> env;
    if (c.value) env["SORVANE_LOG"] = c.value;
    init_logging(dir.path(), settings(env));
    SLOG_DEBUG("app", "D");
    SLOG_INFO("app", "I");
    SLOG_WARN("app", "W");
    SLOG_ERROR("app", "E");
    reset_logging_for_tests();
    std::string written;
    for (const auto& line : test::read_lines(dir.path() / "logs" / "sorvane-client.log.2026-12-16")) {
      if (line.find("\"target\":\"app\"") != std::string::npos) {
        written += line.substr(line.find("\"message\":\"") + 11, 1);
      }
    }
    EXPECT_EQ(written, c.written) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(Setup, ShutdownWritesEverythingQueuedFromManyThreads) {
  init_logging(dir_.path(), settings());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) SLOG_INFO("app", "line", {"thread", t}, {"i", i});
    });
  }
  for (auto& th : threads) th.join();
  shutdown_logging();
  auto lines = test::read_lines(log_file("2026-12-16"));
  ASSERT_EQ(lines.size(), 2002u);
  EXPECT_NE(lines.back().find("client.lifecycle.stopped"), std::string::npos);
}

TEST_F(Setup, StartUpPrunesTheLogFolder) {
  fs::create_directories(dir_.path() / "logs");
  auto old_file = dir_.path() / "logs" / "sorvane-client.log.2026-01-01";
  std::ofstream(old_file).close();
  fs::resize_file(old_file, kLogFolderLimit + 1);
  init_logging(dir_.path(), settings());
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(log_file("2026-12-16")));
}

TEST_F(Setup, SecondSetUpChangesNothing) {
  test::TempDir other;
  init_logging(dir_.path(), settings());
  init_logging(other.path(), settings());
  SLOG_INFO("app", "still first");
  shutdown_logging();
  EXPECT_EQ(test::read_lines(log_file("2026-12-16")).size(), 3u);
  EXPECT_EQ(test::read_file(other.path() / "logs" / "sorvane-client.log.2026-12-16"), "");
}

TEST_F(Setup, LogFolderThatCannotBeCreatedLeavesTheProcessRunningWithoutAFile) {
  std::ofstream(dir_.path() / "not-a-folder") << "x";
  ::testing::internal::CaptureStderr();
  init_logging(dir_.path() / "not-a-folder", settings());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("running without a log file"), std::string::npos) << err;
  SLOG_ERROR("app", "goes nowhere");
  shutdown_logging();
  shutdown_logging();
  EXPECT_EQ(test::read_file(dir_.path() / "not-a-folder"), "x");
}

TEST_F(Setup, LogFilesArePrivateWhateverTheUmask) {
  const mode_t old_umask = ::umask(0);
  fs::create_directories(dir_.path() / "logs");
  std::ofstream(log_file("2026-12-15")) << "yesterday\n";
  ::chmod(log_file("2026-12-15").c_str(), 0644);
  // Late in the day before: the file of that day, made earlier, is reused.
  clock_.set(sys_days{2026y / 12 / 15} + 23h);
  init_logging(dir_.path(), settings());
  EXPECT_EQ(sorvane::fs::testing::mode_of(log_file("2026-12-15")), 0600u);
  clock_.set(kNoon);
  SLOG_INFO("app", "the next day");
  shutdown_logging();
  ::umask(old_umask);
  EXPECT_EQ(sorvane::fs::testing::mode_of(log_file("2026-12-16")), 0600u);
}

// A FIFO in place of today's file must not hold start-up until someone
// reads it: the log is refused, and the process runs on without it.
TEST_F(Setup, AFifoInPlaceOfTodaysFileIsRefused) {
  fs::create_directories(dir_.path() / "logs");
  ASSERT_EQ(::mkfifo(log_file("2026-12-16").c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  init_logging(dir_.path(), settings());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not a regular file; running without a log file"), std::string::npos) << err;
  SLOG_ERROR("app", "goes nowhere");
  shutdown_logging();
}

}  // namespace
}  // namespace sorvane::logging

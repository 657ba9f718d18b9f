#include "feature/settings_file/commands.hpp"
#include "feature/settings_file/testing.hpp"

#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sorvane::settings_file {
namespace {

using namespace testing;
using fs::testing::read_file;
using fs::testing::write_file;

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override { h_.users_->set(std::string(kUserU)); }

  void start(std::string_view user = kUserU) {
    start_settings_runner(h_.shell_, std::string(user));
    h_.await_sleep();
  }
  std::vector<std::string> applied() const { return events_.events("settings-file:applied"); }

  EventRecorder events_;
  Harness h_{events_};
  SettingsFilePaths paths_ = h_.paths();
};

TEST_F(Runner, FirstStartWritesTheFileAndItsCopyWithoutAReport) {
  start();
  const std::string text = read_file(paths_.settings);
  EXPECT_EQ(read_file(paths_.exported), text);
  EXPECT_NE(text.find("[device.pomodoro]"), std::string::npos);
  EXPECT_EQ(text.find("[device.calendar]\n# Show"), text.find("[device.calendar]"));
  EXPECT_FALSE(std::filesystem::exists(paths_.errors));
  EXPECT_TRUE(applied().empty());
  EXPECT_EQ(h_.rt_->last_report_of(std::string(kUserU)), std::nullopt);
}

TEST_F(Runner, AnEditAppliesAfterTwoPolls) {
  start();
  write_file(paths_.settings, "[device.appearance]\nopacity = 0.5\n");
  h_.poll();
  EXPECT_TRUE(applied().empty());
  EXPECT_EQ(h_.config_->load_appearance_config().opacity, 1.0);
  h_.poll();
  EXPECT_EQ(applied(), std::vector<std::string>{R"({"applied":1,"failed":0})"});
  EXPECT_EQ(h_.config_->load_appearance_config().opacity, 0.5);
  EXPECT_NE(read_file(paths_.settings).find("opacity = 0.5\n"), std::string::npos);
  EXPECT_EQ(read_file(paths_.settings), read_file(paths_.exported));
}

TEST_F(Runner, TwoSavesWithinAnIntervalApplyOnceWithTheLaterContent) {
  start();
  write_file(paths_.settings, "device.pomodoro.minutes = 30\n");
  h_.poll();
  write_file(paths_.settings, "device.pomodoro.minutes = 45\n");
  h_.poll();
  EXPECT_TRUE(applied().empty());
  h_.poll(3);
  EXPECT_EQ(applied(), std::vector<std::string>{R"({"applied":1,"failed":0})"});
  std::lock_guard lock(h_.pomodoro_->mutex);
  ASSERT_EQ(h_.pomodoro_->writes.size(), 1u);
  EXPECT_EQ(h_.pomodoro_->writes[0].duration_minutes, 45u);
}

TEST_F(Runner, WriteBackEveryFifteenthPollNeverOverAPendingEdit) {
  start();
  const ino_t first = inode_of(paths_.settings);
  h_.poll(15);
  EXPECT_EQ(inode_of(paths_.settings), first) << "nothing changed, nothing written";

  ASSERT_TRUE(h_.config_->set_appearance_opacity(0.7).has_value());
  const std::string edit = "# mine\ndevice.pomodoro.label = \"Deep\"\n";
  write_file(paths_.settings, edit);
  h_.poll(1);  // poll 16: a new edit, not yet confirmed
  EXPECT_EQ(read_file(paths_.settings), edit);
  h_.poll(1);  // applied and rewritten
  EXPECT_NE(read_file(paths_.settings).find("opacity = 0.7\n"), std::string::npos);

  ASSERT_TRUE(h_.config_->set_appearance_opacity(0.3).has_value());
  h_.poll(12);  // poll 29
  EXPECT_EQ(read_file(paths_.settings).find("opacity = 0.3\n"), std::string::npos);
  h_.poll(1);  // poll 30
  EXPECT_NE(read_file(paths_.settings).find("opacity = 0.3\n"), std::string::npos);
  EXPECT_EQ(read_file(paths_.settings), read_file(paths_.exported));
}

TEST_F(Runner, SignOutEndsTheRunnerWithinAnInterval) {
  start();
  auto task = h_.runner();
  ASSERT_TRUE(task.has_value());
  h_.users_->set(std::nullopt);
  h_.clock_->advance(kSettingsPollInterval);
  auto ended = async::run_test(h_.runtime_, [&]() -> Awaitable<async::TaskResult> { co_return co_await task->wait(); });
  EXPECT_TRUE(ended.has_value());
  EXPECT_EQ(h_.runner(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(paths_.settings));

  // Only a new start brings it back, with a fresh start-up pass.
  h_.users_->set(std::string(kUserU));
  start();
  EXPECT_TRUE(h_.runner().has_value());
}

TEST_F(Runner, SecondStartOfTheSameUserChangesNothing) {
  start();
  auto first = h_.runner();
  start_settings_runner(h_.shell_, std::string(kUserU));
  auto second = h_.runner();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->is_finished());
  first->abort();  // the same task: aborting one ends "both"
  async::run_test(h_.runtime_, [&]() -> Awaitable<void> { co_await second->wait(); });
}

TEST_F(Runner, AnotherUsersStartAbortsAPassBlockedInAStoreAndFreesTheLock) {
  start();
  write_file(paths_.settings, "device.pomodoro.minutes = 60\n");
  h_.poll();
  h_.pomodoro_->gate.closed = true;
  h_.clock_->advance(kSettingsPollInterval);
  // The pass now waits inside the store, holding the file lock.
  async::run_test(h_.runtime_, [&]() -> Awaitable<void> { co_await h_.pomodoro_->gate.entered.notified(); });
  auto old_runner = h_.runner();

  h_.users_->set(std::string(kUserV));
  h_.pomodoro_->gate.closed = false;  // only the cut pass stays parked
  start_settings_runner(h_.shell_, std::string(kUserV));
  async::run_test(h_.runtime_, [&]() -> Awaitable<void> {
    auto ended = co_await old_runner->wait();
    EXPECT_TRUE(!ended && ended.error().aborted());
    auto guard = co_await h_.rt_->file_lock().lock();  // free again
  });
  // No report for the cut pass; the edit stays for the next sign-in.
  EXPECT_EQ(h_.rt_->last_report_of(std::string(kUserU)), std::nullopt);
  EXPECT_EQ(read_file(paths_.settings), "device.pomodoro.minutes = 60\n");
  h_.await_sleep();  // V's runner finished its start-up pass
  EXPECT_TRUE(std::filesystem::exists(h_.paths(kUserV).settings));
}

TEST_F(Runner, CommentsFollowALanguageChangeAtTheNextWriteBack) {
  start();
  write_file(paths_.settings, "device.appearance.language = \"ja-JP\"\n");
  h_.poll(2);
  EXPECT_EQ(h_.config_->load_appearance_config().locale, "ja-JP");
  EXPECT_NE(read_file(paths_.settings).find("# Sorvane settings."), std::string::npos);
  h_.poll(12);  // poll 14
  EXPECT_NE(read_file(paths_.settings).find("# Sorvane settings."), std::string::npos);
  h_.poll(1);  // poll 15, about 30 s after the start
  EXPECT_NE(read_file(paths_.settings).find("# Sorvane の設定ファイル"), std::string::npos);
}

TEST_F(Runner, TextThatIsNotUtf8StaysAndIsReportedOnce) {
  start();
  const std::string latin1 = "device.pomodoro.label = \"caf\xe9\"\n";
  write_file(paths_.settings, latin1);
  h_.poll(40);
  EXPECT_EQ(read_file(paths_.settings), latin1);
  EXPECT_EQ(applied(), std::vector<std::string>{R"({"applied":0,"failed":1})"});
  EXPECT_EQ(read_file(paths_.errors),
            "# These settings were not applied and keep their previous values. Edit settings.toml to try again.\n\n"
            "[[error]]\nkey = \"settings.toml\"\nmessage = \"is not UTF-8 text\"\n");

  // A readable save resumes the normal flow.
  write_file(paths_.settings, "device.pomodoro.label = \"cafe\"\n");
  h_.poll(2);
  EXPECT_EQ(applied().back(), R"({"applied":1,"failed":0})");
  EXPECT_FALSE(std::filesystem::exists(paths_.errors));
}

TEST_F(Runner, UnreadableFileAtStartIsLeftInPlace) {
  const std::string latin1 = "device.pomodoro.label = \"caf\xe9\"\n";
  write_file(paths_.settings, latin1);
  start();
  EXPECT_EQ(read_file(paths_.settings), latin1);
  EXPECT_FALSE(std::filesystem::exists(paths_.exported));
  h_.poll(30);
  EXPECT_EQ(read_file(paths_.settings), latin1);
  EXPECT_EQ(applied().size(), 1u);
  // Deleting it resumes the normal flow.
  std::filesystem::remove(paths_.settings);
  h_.poll(15);
  EXPECT_TRUE(std::filesystem::exists(paths_.settings));
}

TEST_F(Runner, SyntaxErrorsUnknownAndBadKeysAreReported) {
  start();
  write_file(paths_.settings, "device.pomodoro.minutes = \n");
  h_.poll(2);
  EXPECT_EQ(applied(), std::vector<std::string>{R"({"applied":0,"failed":1})"});
  EXPECT_EQ(read_file(paths_.settings), "device.pomodoro.minutes = \n");
  EXPECT_NE(read_file(paths_.errors).find("key = \"settings.toml\""), std::string::npos);

  write_file(paths_.settings,
             "device.appearance.opacity = 0.5\ndevice.pomodoro.minutes = 181\ndevice.x = 1\n"
             "account.notifications.daily_summary = true\n");
  h_.poll(2);
  EXPECT_EQ(applied().back(), R"({"applied":1,"failed":2})");
  const std::string report = read_file(paths_.errors);
  EXPECT_NE(report.find("key = \"device.pomodoro.minutes\"\nmessage = \"is out of range\""), std::string::npos);
  EXPECT_NE(report.find("key = \"device.x\"\nmessage = \"is not a known setting\""), std::string::npos);
  EXPECT_EQ(h_.rt_->last_report_of(std::string(kUserU)), (SettingsApplyReport{1, 2}));
}

TEST_F(Runner, ADeletedCopyMakesTheWholeFileAnEditThatChangesNothing) {
  start();
  const ino_t before = inode_of(paths_.settings);
  std::filesystem::remove(paths_.exported);
  h_.poll(2);
  EXPECT_EQ(applied(), std::vector<std::string>{R"({"applied":0,"failed":0})"});
  EXPECT_TRUE(std::filesystem::exists(paths_.exported));
  EXPECT_EQ(inode_of(paths_.settings), before);
  std::lock_guard lock(h_.pomodoro_->mutex);
  EXPECT_TRUE(h_.pomodoro_->writes.empty());
}

TEST_F(Runner, AFileReplacedWhileTheRunnerWaitsForTheLockIsNotApplied) {
  start();
  write_file(paths_.settings, "device.pomodoro.minutes = 30\n");
  h_.poll();
  std::optional<async::MutexGuard> held;
  async::run_test(h_.runtime_, [&]() -> Awaitable<void> { held = co_await h_.rt_->file_lock().lock(); });
  h_.clock_->advance(kSettingsPollInterval);  // the confirming poll now waits for the lock
  write_file(paths_.settings, "device.pomodoro.minutes = 40\n");
  held.reset();
  h_.await_sleep();
  EXPECT_TRUE(applied().empty());
  h_.poll(2);
  std::lock_guard lock(h_.pomodoro_->mutex);
  ASSERT_EQ(h_.pomodoro_->writes.size(), 1u);
  EXPECT_EQ(h_.pomodoro_->writes[0].duration_minutes, 40u);
}

TEST_F(Runner, FailedGroupsAreReportedPerKey) {
  h_.pomodoro_->fail_read = cmd_ctx::cmd_error_not_ready("toolbox");
  start();
  EXPECT_EQ(read_file(paths_.settings).find("[device.pomodoro]"), std::string::npos);
  write_file(paths_.settings, "device.pomodoro.minutes = 30\ndevice.calendar.quiet_start = \"22:00\"\n"
                              "device.appearance.language = \"en-US\"\n");
  h_.poll(2);
  EXPECT_EQ(applied(), std::vector<std::string>{R"({"applied":1,"failed":2})"});
  const std::string report = read_file(paths_.errors);
  EXPECT_NE(report.find("key = \"device.pomodoro.minutes\"\nmessage = \"This setting is not available right now\""),
            std::string::npos);
  EXPECT_NE(report.find("key = \"device.calendar.quiet_start\"\nmessage = \"提醒设置无效："), std::string::npos);
}

TEST_F(Runner, Commands) {
  const std::string u(kUserU);
  auto start_cmd = [&](std::string user) {
    return async::run_test(h_.runtime_, [&]() -> Awaitable<std::expected<std::optional<SettingsApplyReport>, cmd_ctx::CmdError>> {
      co_return co_await settings_file_start(h_.shell_, h_.rt_, user);
    });
  };
  auto reveal_cmd = [&](std::string user) {
    return async::run_test(h_.runtime_, [&]() -> Awaitable<std::expected<void, cmd_ctx::CmdError>> {
      co_return co_await settings_file_reveal(h_.shell_, h_.rt_, user);
    });
  };
  EXPECT_EQ(start_cmd("not a uuid").value(), std::nullopt);
  EXPECT_EQ(start_cmd(std::string(kUserV)).value(), std::nullopt);
  EXPECT_EQ(h_.runner(), std::nullopt);
  EXPECT_EQ(reveal_cmd(std::string(kUserV)).error(), cmd_ctx::cmd_error_not_ready("settings_file"));

  ASSERT_TRUE(reveal_cmd(u).has_value());
  EXPECT_TRUE(std::filesystem::exists(paths_.settings));
  {
    std::lock_guard lock(h_.launcher_->mutex);
    ASSERT_EQ(h_.launcher_->requests.size(), 1u);
    EXPECT_EQ(h_.launcher_->requests[0].args, std::vector<std::string>{paths_.settings.parent_path().string()});
  }
  h_.await_sleep();
  write_file(paths_.settings, "device.pomodoro.minutes = 30\ndevice.pomodoro.label = \"\"\n");
  h_.poll(2);
  EXPECT_EQ(start_cmd(u).value(), (SettingsApplyReport{1, 1}));

  h_.rt_->update_ports([](SettingsPorts& p) { p.reveal_env.find_opener = [] { return std::nullopt; }; });
  EXPECT_EQ(reveal_cmd(u).error(), cmd_ctx::cmd_error_internal("找不到资源管理器"));
}

}  // namespace
}  // namespace sorvane::settings_file

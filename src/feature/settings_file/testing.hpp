#pragma once
// Test support: fake ports that answer what a test sets (and fail or block
// on demand), an event recorder, and a harness holding a runtime, a manual
// clock, a temporary local folder, the device configuration file and the
// settings state.

#include "feature/config/config_file.hpp"
#include "feature/settings_file/runtime.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"

#include <condition_variable>
#include <mutex>

namespace sorvane::settings_file::testing {

using namespace std::chrono_literals;

class FakeUserSource final : public SignedInUserSource {
 public:
  void set(std::optional<std::string> user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
  }
  Awaitable<std::optional<std::string>> signed_in_user() override {
    std::lock_guard lock(mutex_);
    co_return user_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> user_;
};

// A gate a fake store can be made to wait at until the test opens it.
struct Gate {
  std::atomic<bool> closed{false};
  async::Notify entered;  // told when a call reaches the closed gate
  async::Notify opened;
  Awaitable<void> pass() {
    if (!closed.load()) co_return;
    entered.notify_one();
    co_await opened.notified();
  }
};

class FakePomodoroStore final : public PomodoroStore {
 public:
  std::mutex mutex;
  TimerConfig config{25, "Focus", std::nullopt, std::nullopt, 5, 15};
  std::optional<cmd_ctx::CmdError> fail_read, fail_write;
  std::vector<PomodoroConfigArgs> writes;
  Gate gate;

  Awaitable<std::expected<TimerConfig, cmd_ctx::CmdError>> get_timer_config(const std::string&) override {
    co_await gate.pass();
    std::lock_guard lock(mutex);
    if (fail_read) co_return std::unexpected(*fail_read);
    co_return config;
  }
  Awaitable<std::expected<void, cmd_ctx::CmdError>> set_pomodoro_config(const std::string&,
                                                                        const PomodoroConfigArgs& args) override {
    std::lock_guard lock(mutex);
    writes.push_back(args);
    if (fail_write) co_return std::unexpected(*fail_write);
    if (args.duration_minutes < 5 || args.duration_minutes > 180) {
      co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("时长须为 5 到 180 分钟"));
    }
    config.duration_minutes = args.duration_minutes;
    config.session_label = args.session_label;
    config.selected_preset = args.selected_preset;
    config.short_break_minutes = args.short_break_minutes.value_or(config.short_break_minutes);
    config.long_break_minutes = args.long_break_minutes.value_or(config.long_break_minutes);
    co_return std::expected<void, cmd_ctx::CmdError>{};
  }
};

class FakeCalendarStore final : public CalendarStore {
 public:
  std::mutex mutex;
  CalendarDevicePreferences prefs{true, true, std::nullopt, std::nullopt, 480, 1440};
  std::vector<CalendarDevicePreferences> writes;
  // Runs after a read: a change made from the pages meanwhile.
  std::function<void(CalendarDevicePreferences&)> after_read;

  Awaitable<std::expected<CalendarDevicePreferences, cmd_ctx::CmdError>> get(const std::string&) override {
    std::lock_guard lock(mutex);
    CalendarDevicePreferences out = prefs;
    if (after_read) after_read(prefs);
    co_return out;
  }
  Awaitable<std::expected<void, cmd_ctx::CmdError>> set(const std::string&,
                                                        const CalendarDevicePreferences& p) override {
    std::lock_guard lock(mutex);
    writes.push_back(p);
    if (p.quiet_start_minute.has_value() != p.quiet_end_minute.has_value()) {
      co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument(
          "提醒设置无效：静默时段不能相同，可见时段必须按当天先后排列"));
    }
    prefs = p;
    co_return std::expected<void, cmd_ctx::CmdError>{};
  }
};

class FakeAccountPreferences final : public AccountPreferencesStore {
 public:
  std::mutex mutex;
  bool notify = true;
  std::function<void()> before_write;
  Awaitable<std::expected<bool, cmd_ctx::CmdError>> notify_pomodoro_complete(const std::string&) override {
    std::lock_guard lock(mutex);
    co_return notify;
  }
  Awaitable<std::expected<void, cmd_ctx::CmdError>> set_notify_pomodoro_complete(const std::string&,
                                                                                 bool value) override {
    std::lock_guard lock(mutex);
    notify = value;
    co_return std::expected<void, cmd_ctx::CmdError>{};
  }
};

struct RecordingLauncher final : platform::reveal::Launcher {
  std::mutex mutex;
  std::vector<platform::reveal::LaunchRequest> requests;
  std::expected<void, std::error_code> launch(const platform::reveal::LaunchRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return {};
  }
};

// Records every event sent to the pages.
class EventRecorder final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    record(event, json::encode(payload));
  }
  void emit_text(std::string_view event, std::optional<std::string_view>, std::string_view payload) override {
    record(event, std::string(payload));
  }
  std::vector<std::string> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_) {
      if (e == name) out.push_back(p);
    }
    return out;
  }

 private:
  void record(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline constexpr std::string_view kUserU = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
inline constexpr std::string_view kUserV = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";

// A process with the settings state over a temporary local folder. The
// interface language follows the configuration's locale; "system" is
// English here.
class Harness {
 public:
  explicit Harness(platform::EventSink& sink)
      : shell_(sink, runtime_.executor()),
        config_(std::make_shared<config::ConfigFile>(config::config_file_path(folders()), clock_)) {
    shell_.windows().create("main", true);
    shell_.states().manage_shared<config::ConfigFile>(config_);
    rt_ = std::make_shared<SettingsRuntime>(SettingsRuntime::Options{
        folders(), runtime_.blocking(), clock_, [config = config_] {
          return ui_language::resolve_ui_language(
              {.locale = [config] { return config->load_appearance_config().locale; },
               .os_language = [] { return std::optional<std::string>("en"); }});
        }});
    rt_->update_ports([&](SettingsPorts& p) {
      p.user_source = users_;
      p.pomodoro = pomodoro_;
      p.calendar = calendar_;
      p.account = account_;
      p.launcher = launcher_;
      p.reveal_env.find_opener = [] { return std::filesystem::path("/usr/bin/xdg-open"); };
    });
    shell_.states().manage_shared<SettingsRuntime>(rt_);
  }
  ~Harness() { (void)runtime_.shutdown(); }

  platform::KnownFolders folders() const { return platform::KnownFolders::under(dir_.path()); }
  SettingsFilePaths paths(std::string_view user = kUserU) const {
    return resolve_settings_file_paths(folders(), user).value();
  }

  // Waits until the runner sleeps before its next poll.
  void await_sleep() {
    async::run_test(runtime_, [&]() -> Awaitable<void> { co_await clock_->wait_for_sleepers(1); });
  }
  // One poll interval, and the poll's work to its end.
  void poll(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_->advance(kSettingsPollInterval);
      await_sleep();
    }
  }
  std::optional<async::TaskHandle> runner() {
    std::lock_guard lock(rt_->runner_mutex());
    auto& slot = rt_->runner_slot(lock);
    if (!slot) return std::nullopt;
    return slot->task;
  }

  async::Runtime runtime_{async::Runtime::Options{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  fs::testing::TempDir dir_;
  platform::Shell shell_;
  std::shared_ptr<config::ConfigFile> config_;
  std::shared_ptr<FakeUserSource> users_ = std::make_shared<FakeUserSource>();
  std::shared_ptr<FakePomodoroStore> pomodoro_ = std::make_shared<FakePomodoroStore>();
  std::shared_ptr<FakeCalendarStore> calendar_ = std::make_shared<FakeCalendarStore>();
  std::shared_ptr<FakeAccountPreferences> account_ = std::make_shared<FakeAccountPreferences>();
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  std::shared_ptr<SettingsRuntime> rt_;
};

}  // namespace sorvane::settings_file::testing

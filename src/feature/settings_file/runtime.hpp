#pragma once
// The settings file's process state and its runner: one task per process,
// for the signed-in user, that polls "settings.toml", applies the user's
// edits to the stores and writes the file back from them.

#include "feature/settings_file/files.hpp"
#include "feature/settings_file/groups.hpp"
#include "feature/settings_file/stores.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/task.hpp"
#include "kernel/json/codec.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/reveal/reveal.hpp"
#include "platform/shell/shell.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvane::settings_file {

inline constexpr std::chrono::seconds kSettingsPollInterval{2};
inline constexpr std::uint32_t kWriteBackEveryPolls = 15;

struct SettingsApplyReport {
  std::uint32_t applied = 0;
  std::uint32_t failed = 0;
  bool operator==(const SettingsApplyReport&) const = default;
};

constexpr auto json_form(json::Tag<SettingsApplyReport>) {
  using T = SettingsApplyReport;
  return json::record<T>("SettingsApplyReport", json::field<&T::applied>("applied"),
                         json::field<&T::failed>("failed"));
}

// {"applied":n,"failed":n}, compact.
std::string serialize_settings_file_applied(const SettingsApplyReport& report);

// What other features plug in; each starts as its stand-in.
struct SettingsPorts {
  std::shared_ptr<SignedInUserSource> user_source = nobody_signed_in();
  std::shared_ptr<CalendarStore> calendar = unavailable_calendar_store();
  std::shared_ptr<PomodoroStore> pomodoro = unavailable_pomodoro_store();
  std::shared_ptr<AccountPreferencesStore> account = unavailable_account_preferences();
  std::shared_ptr<platform::reveal::Launcher> launcher = std::make_shared<platform::reveal::ProcessLauncher>();
  platform::reveal::RevealEnv reveal_env;
};

class SettingsRuntime {
 public:
  struct Options {
    platform::KnownFolders folders;
    async::BlockingPool blocking;
    std::shared_ptr<async::Clock> clock;
    // The interface language at the moment of asking; default: the
    // process's resolve_ui_language().
    std::function<UiLanguage()> language;
  };

  explicit SettingsRuntime(Options options);
  SettingsRuntime(const SettingsRuntime&) = delete;
  SettingsRuntime& operator=(const SettingsRuntime&) = delete;

  // Owners replace their stand-ins here (at setup, or later: each pass
  // takes the ports anew).
  void update_ports(const std::function<void(SettingsPorts&)>& change);
  SettingsPorts ports() const;

  const platform::KnownFolders& folders() const { return options_.folders; }
  const async::BlockingPool& blocking() const { return options_.blocking; }
  async::Clock& clock() const { return *options_.clock; }
  UiLanguage language() const { return options_.language(); }

  // Held by every pass that reads the stores or writes the files.
  async::Mutex& file_lock() { return file_lock_; }

  // The last reconciliation of any user in this process.
  std::optional<SettingsApplyReport> last_report_of(const std::string& user_id) const;
  void record_report(const std::string& user_id, const SettingsApplyReport& report);

  struct RunnerEntry {
    std::string user_id;
    async::TaskHandle task;
  };
  // The one runner of the process; held only for a few steps, never across
  // a suspension.
  std::optional<RunnerEntry>& runner_slot(const std::lock_guard<std::mutex>&) { return runner_slot_; }
  std::mutex& runner_mutex() { return runner_mutex_; }

 private:
  Options options_;
  mutable std::mutex ports_mutex_;
  SettingsPorts ports_;
  async::Mutex file_lock_;
  mutable std::mutex report_mutex_;
  std::optional<std::pair<std::string, SettingsApplyReport>> last_report_;
  std::mutex runner_mutex_;
  std::optional<RunnerEntry> runner_slot_;
};

// True only while `user_id` is, byte for byte, the signed-in user.
Awaitable<bool> session_user_matches(SettingsRuntime& rt, const std::string& user_id);

// Makes sure one runner serves the user: a live runner of the same user is
// left alone; one of another user is aborted at its next await point
// (which frees the file lock). Returns at once; never fails.
void start_settings_runner(platform::Shell& app, const std::string& user_id);
void start_settings_runner(platform::Shell& app, const std::shared_ptr<SettingsRuntime>& rt,
                           const std::string& user_id);

Awaitable<void> run_settings_runner(platform::Shell& app, std::shared_ptr<SettingsRuntime> rt, std::string user_id);

// The caller holds the file lock. Gives the hash to keep as the last
// handled content, or none when the file was (re)written.
Awaitable<std::expected<std::optional<std::string>, cmd_ctx::CmdError>> sync_settings_file(
    platform::Shell& app, SettingsRuntime& rt, const std::string& user_id, const SettingsFilePaths& paths);

// The caller holds the file lock. Gives whether the file was rewritten.
Awaitable<std::expected<bool, cmd_ctx::CmdError>> reconcile_settings_file(platform::Shell& app, SettingsRuntime& rt,
                                                                          const std::string& user_id,
                                                                          const SettingsFilePaths& paths,
                                                                          const FileRead& content);

// The caller holds the file lock. Writes only files whose bytes change, and
// never over a "settings.toml" that is there but not text.
Awaitable<std::expected<void, cmd_ctx::CmdError>> write_back_settings_file(platform::Shell& app, SettingsRuntime& rt,
                                                                           const std::string& user_id,
                                                                           const SettingsFilePaths& paths,
                                                                           UiLanguage language);

void publish_apply_report(platform::Shell& app, SettingsRuntime& rt, const std::string& user_id,
                          const SettingsApplyReport& report);

}  // namespace sorvane::settings_file

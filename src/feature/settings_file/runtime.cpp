#include "feature/settings_file/runtime.hpp"

#include "feature/config/config_file.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::settings_file {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::settings_file";

// Stands in for a group whose store this process does not have.
class MissingGroup final : public SettingsGroupAdapter {
 public:
  explicit MissingGroup(SettingsGroup group) : group_(group) {}
  SettingsGroup group() const override { return group_; }
  Awaitable<std::expected<SettingsValues, std::string>> read(const std::string&) override {
    co_return std::unexpected(std::string("not ready"));
  }
  Awaitable<std::expected<void, std::string>> write(const std::string&, const SettingsValues&) override {
    co_return std::unexpected(std::string("not ready"));
  }

 private:
  SettingsGroup group_;
};

SettingsGroups make_groups(platform::Shell& app, SettingsRuntime& rt) {
  SettingsPorts ports = rt.ports();
  SettingsGroups groups;
  if (auto file = app.states().try_get<config::ConfigFile>()) {
    groups.push_back(appearance_group(std::move(file), rt.blocking()));
  } else {
    groups.push_back(std::make_unique<MissingGroup>(SettingsGroup::appearance));
  }
  groups.push_back(calendar_group(ports.calendar));
  groups.push_back(pomodoro_group(ports.pomodoro));
  groups.push_back(account_notifications_group(
      ports.account, [&rt](const std::string& user) { return session_user_matches(rt, user); }));
  return groups;
}

Awaitable<FileRead> read_file(SettingsRuntime& rt, std::filesystem::path path) {
  co_return co_await async::run_blocking(rt.blocking(), [path = std::move(path)] { return read_settings_file(path); });
}

Awaitable<std::expected<void, cmd_ctx::CmdError>> write_errors(SettingsRuntime& rt, const SettingsFilePaths& paths,
                                                               std::vector<SettingsError> entries, UiLanguage language) {
  co_return co_await async::run_blocking(rt.blocking(), [paths, entries = std::move(entries), language] {
    return write_settings_errors(paths, entries, language);
  });
}

// The whole-file report of a text that cannot be applied at all.
Awaitable<std::expected<bool, cmd_ctx::CmdError>> refuse_whole_file(platform::Shell& app, SettingsRuntime& rt,
                                                                    const std::string& user_id,
                                                                    const SettingsFilePaths& paths,
                                                                    std::string message, UiLanguage language) {
  auto written = co_await write_errors(rt, paths, {{"settings.toml", std::move(message)}}, language);
  if (!written) co_return std::unexpected(std::move(written.error()));
  publish_apply_report(app, rt, user_id, {0, 1});
  co_return false;
}

}  // namespace

std::string serialize_settings_file_applied(const SettingsApplyReport& report) {
  return "{\"applied\":" + std::to_string(report.applied) + ",\"failed\":" + std::to_string(report.failed) + "}";
}

SettingsRuntime::SettingsRuntime(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = std::make_shared<async::SystemClock>();
  if (!options_.language) options_.language = [] { return ui_language::resolve_ui_language(); };
}

void SettingsRuntime::update_ports(const std::function<void(SettingsPorts&)>& change) {
  std::lock_guard lock(ports_mutex_);
  change(ports_);
}

SettingsPorts SettingsRuntime::ports() const {
  std::lock_guard lock(ports_mutex_);
  return ports_;
}

std::optional<SettingsApplyReport> SettingsRuntime::last_report_of(const std::string& user_id) const {
  std::lock_guard lock(report_mutex_);
  if (last_report_ && last_report_->first == user_id) return last_report_->second;
  return std::nullopt;
}

void SettingsRuntime::record_report(const std::string& user_id, const SettingsApplyReport& report) {
  std::lock_guard lock(report_mutex_);
  last_report_ = std::pair{user_id, report};
}

Awaitable<bool> session_user_matches(SettingsRuntime& rt, const std::string& user_id) {
  auto source = rt.ports().user_source;
  auto signed_in = co_await source->signed_in_user();
  co_return signed_in && *signed_in == user_id;
}

void publish_apply_report(platform::Shell& app, SettingsRuntime& rt, const std::string& user_id,
                          const SettingsApplyReport& report) {
  rt.record_report(user_id, report);
  // A page that cannot be told now reads the report through the start command.
  (void)app.emit_text_all("settings-file:applied", serialize_settings_file_applied(report));
}

Awaitable<std::expected<void, cmd_ctx::CmdError>> write_back_settings_file(platform::Shell& app, SettingsRuntime& rt,
                                                                           const std::string& user_id,
                                                                           const SettingsFilePaths& paths,
                                                                           UiLanguage language) {
  SettingsGroups groups = make_groups(app, rt);
  SettingsSnapshot snapshot = co_await snapshot_settings(groups, user_id);
  std::string text = render_settings_document(snapshot, language);
  co_return co_await async::run_blocking(
      rt.blocking(), [paths, text = std::move(text)]() -> std::expected<void, cmd_ctx::CmdError> {
        FileRead settings = read_settings_file(paths.settings);
        // What the user saved in another encoding is theirs to fix.
        if (settings.present() && settings.state != FileRead::State::text) return {};
        for (const auto* path : {&paths.settings, &paths.exported}) {
          FileRead current = path == &paths.settings ? settings : read_settings_file(*path);
          if (current.state == FileRead::State::text && current.bytes == text) continue;
          if (auto written = write_settings_text(*path, text); !written) return std::unexpected(written.error());
        }
        return {};
      });
}

Awaitable<std::expected<bool, cmd_ctx::CmdError>> reconcile_settings_file(platform::Shell& app, SettingsRuntime& rt,
                                                                          const std::string& user_id,
                                                                          const SettingsFilePaths& paths,
                                                                          const FileRead& content) {
  const UiLanguage language = rt.language();
  if (content.state != FileRead::State::text) {
    co_return co_await refuse_whole_file(app, rt, user_id, paths, std::string(not_utf8_message(language)), language);
  }
  auto parsed = parse_settings_document(content.bytes, language);
  if (!parsed) co_return co_await refuse_whole_file(app, rt, user_id, paths, std::move(parsed.error()), language);

  SettingsGroups groups = make_groups(app, rt);
  SettingsSnapshot snapshot = co_await snapshot_settings(groups, user_id);
  std::optional<SettingsValues> baseline = co_await async::run_blocking(
      rt.blocking(), [paths, language] { return read_exported_settings(paths, language); });
  SettingsPlan plan = plan_settings_changes(parsed->values, baseline, snapshot);
  ApplyOutcome outcome = co_await apply_settings_plan(groups, user_id, plan, snapshot, language);

  std::vector<SettingsError> errors = std::move(parsed->errors);
  errors.insert(errors.end(), outcome.errors.begin(), outcome.errors.end());
  const auto failed = static_cast<std::uint32_t>(errors.size());
  auto written = co_await write_errors(rt, paths, std::move(errors), language);
  if (!written) co_return std::unexpected(std::move(written.error()));

  bool rewritten = false;
  FileRead now = co_await read_file(rt, paths.settings);
  if (now.state == FileRead::State::text && now.bytes == content.bytes) {
    auto back = co_await write_back_settings_file(app, rt, user_id, paths, language);
    if (!back) co_return std::unexpected(std::move(back.error()));
    rewritten = true;
  }
  publish_apply_report(app, rt, user_id, {outcome.applied, failed});
  co_return rewritten;
}

Awaitable<std::expected<std::optional<std::string>, cmd_ctx::CmdError>> sync_settings_file(
    platform::Shell& app, SettingsRuntime& rt, const std::string& user_id, const SettingsFilePaths& paths) {
  using Result = std::expected<std::optional<std::string>, cmd_ctx::CmdError>;
  FileRead settings = co_await read_file(rt, paths.settings);
  bool write_back = !settings.present();
  if (settings.state == FileRead::State::text) {
    FileRead exported = co_await read_file(rt, paths.exported);
    write_back = exported.state == FileRead::State::text && exported.bytes == settings.bytes;
  }
  if (write_back) {
    auto back = co_await write_back_settings_file(app, rt, user_id, paths, rt.language());
    if (!back) co_return std::unexpected(std::move(back.error()));
    co_return Result(std::nullopt);
  }
  auto rewritten = co_await reconcile_settings_file(app, rt, user_id, paths, settings);
  if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
  co_return *rewritten ? Result(std::nullopt) : Result(settings.hash);
}

Awaitable<void> run_settings_runner(platform::Shell& app, std::shared_ptr<SettingsRuntime> rt, std::string user_id) {
  auto paths = resolve_settings_file_paths(rt->folders(), user_id);
  if (!paths) co_return;

  std::optional<std::string> last_applied;
  {
    async::MutexGuard guard = co_await rt->file_lock().lock();
    auto synced = co_await sync_settings_file(app, *rt, user_id, *paths);
    if (synced) {
      last_applied = *synced;
    } else {
      SLOG_WARN(kTarget, "settings file reconcile failed", {"code", synced.error().code});
    }
  }

  std::optional<std::string> pending;
  std::uint32_t poll_count = 0;
  for (;;) {
    co_await rt->clock().sleep(kSettingsPollInterval);
    if (!co_await session_user_matches(*rt, user_id)) {
      std::lock_guard lock(rt->runner_mutex());
      auto& slot = rt->runner_slot(lock);
      if (slot && slot->user_id == user_id) slot.reset();
      co_return;
    }
    ++poll_count;
    FileRead file = co_await read_file(*rt, paths->settings);
    FileRead exported = co_await read_file(*rt, paths->exported);
    const bool exported_matches = exported.state == FileRead::State::text && exported.hash == file.hash;

    enum class Change { none, fresh, stable } change;
    if (!file.present() || exported_matches) {
      change = Change::none;
      pending.reset();
    } else if (pending == file.hash) {
      change = Change::stable;
      pending.reset();
    } else {
      change = Change::fresh;
      pending = file.hash;
    }
    if (change == Change::fresh) continue;
    if (change == Change::none && poll_count % kWriteBackEveryPolls != 0) continue;
    if (change == Change::stable && last_applied == file.hash) continue;

    async::MutexGuard guard = co_await rt->file_lock().lock();
    // The file may have moved while the lock was awaited: the next polls
    // see it as a new edit.
    FileRead again = co_await read_file(*rt, paths->settings);
    if (again.hash != file.hash) continue;
    if (change == Change::stable) {
      auto rewritten = co_await reconcile_settings_file(app, *rt, user_id, *paths, again);
      if (rewritten) {
        last_applied = *rewritten ? std::nullopt : std::optional(again.hash);
      } else {
        SLOG_WARN(kTarget, "settings file poll failed", {"code", rewritten.error().code});
      }
    } else {
      auto back = co_await write_back_settings_file(app, *rt, user_id, *paths, rt->language());
      if (!back) SLOG_WARN(kTarget, "settings file poll failed", {"code", back.error().code});
    }
  }
}

void start_settings_runner(platform::Shell& app, const std::shared_ptr<SettingsRuntime>& rt,
                           const std::string& user_id) {
  std::lock_guard lock(rt->runner_mutex());
  auto& slot = rt->runner_slot(lock);
  if (slot) {
    if (slot->user_id != user_id) {
      slot->task.abort();
      slot.reset();
    } else if (slot->task.is_finished()) {
      slot.reset();
    } else {
      return;
    }
  }
  async::JoinHandle<void> task = async::spawn(app.executor(), "settings.runner", [&app, rt, user_id] {
    return run_settings_runner(app, rt, user_id);
  });
  slot = SettingsRuntime::RunnerEntry{user_id, task.handle()};
  task.detach();
}

void start_settings_runner(platform::Shell& app, const std::string& user_id) {
  if (auto rt = app.states().try_get<SettingsRuntime>()) start_settings_runner(app, rt, user_id);
}

}  // namespace sorvane::settings_file

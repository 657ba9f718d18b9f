#include "feature/settings_file/commands.hpp"

namespace sorvane::settings_file {

Awaitable<std::expected<std::optional<SettingsApplyReport>, cmd_ctx::CmdError>> settings_file_start(
    platform::Shell& app, std::shared_ptr<SettingsRuntime> rt, std::string expected_user_id) {
  using Result = std::expected<std::optional<SettingsApplyReport>, cmd_ctx::CmdError>;
  if (!co_await session_user_matches(*rt, expected_user_id)) co_return Result(std::nullopt);
  auto paths = resolve_settings_file_paths(rt->folders(), expected_user_id);
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  start_settings_runner(app, rt, expected_user_id);
  co_return Result(rt->last_report_of(expected_user_id));
}

Awaitable<std::expected<void, cmd_ctx::CmdError>> settings_file_reveal(platform::Shell& app,
                                                                       std::shared_ptr<SettingsRuntime> rt,
                                                                       std::string expected_user_id) {
  if (!co_await session_user_matches(*rt, expected_user_id)) {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("settings_file"));
  }
  auto paths = resolve_settings_file_paths(rt->folders(), expected_user_id);
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  {
    async::MutexGuard guard = co_await rt->file_lock().lock();
    auto synced = co_await sync_settings_file(app, *rt, expected_user_id, *paths);
    if (!synced) co_return std::unexpected(std::move(synced.error()));
  }
  start_settings_runner(app, rt, expected_user_id);
  SettingsPorts ports = rt->ports();
  auto shown = platform::reveal::reveal_in_file_manager(paths->settings, *ports.launcher, ports.reveal_env);
  if (!shown) {
    if (shown.error().kind == platform::reveal::RevealError::Kind::no_file_manager) {
      co_return std::unexpected(cmd_ctx::cmd_error_internal("找不到资源管理器"));
    }
    co_return std::unexpected(settings_io_error(shown.error().code.message()));
  }
  co_return std::expected<void, cmd_ctx::CmdError>{};
}

void register_settings_file(registry::Feature& f) {
  f.service<SettingsRuntime>(91, "SettingsRuntime", [](const registry::SetupInputs& inputs) {
    // Without a runtime there is no runner to serve; the commands then
    // answer that their state is missing.
    if (!inputs.blocking) return std::shared_ptr<SettingsRuntime>();
    return std::make_shared<SettingsRuntime>(
        SettingsRuntime::Options{inputs.folders, *inputs.blocking, std::make_shared<async::SystemClock>(), {}});
  });
  f.command(router::task<"settings_file_start">(&settings_file_start, router::app(),
                                                router::state<SettingsRuntime>("settings"),
                                                router::arg<std::string>("expectedUserId")));
  f.command(router::task<"settings_file_reveal">(&settings_file_reveal, router::app(),
                                                 router::state<SettingsRuntime>("settings"),
                                                 router::arg<std::string>("expectedUserId")));
}

}  // namespace sorvane::settings_file

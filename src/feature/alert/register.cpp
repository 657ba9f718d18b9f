#include "feature/alert/register.hpp"

#include "feature/alert/commands.hpp"
#include "feature/alert/settings.hpp"
#include "feature/alert/state.hpp"
#include "feature/alert/texts.hpp"
#include "kernel/result/discard.hpp"
#include "lib/router/command.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::alert {

void register_alert(registry::Feature& f) {
  using router::app;
  using router::arg;
  using router::state;
  using router::task;
  using router::window;
  f.command(task<"alert_test">(&alert_test, app()));
  f.command(task<"alert_open_system_settings">(&alert_open_system_settings, state<AlertState>("state")));
  f.command(task<"alert_popup_state">(&alert_popup_state, window(), state<AlertState>("state")));
  f.command(task<"alert_popup_layout">(&alert_popup_layout, app(), window(), state<AlertState>("state"),
                                       arg<double>("height"), arg<std::optional<double>>("devicePixelRatio")));
  f.command(task<"alert_popup_action">(&alert_popup_action, app(), window(), state<AlertState>("state"),
                                       arg<std::uint32_t>("id"), arg<AlertAction>("action")));
  f.command(task<"alert_show_achievement">(&alert_show_achievement, app(), window(), state<AlertState>("state"),
                                           arg<AchievementPopupArgs>("args")));
  f.command(task<"alert_settings_get">(&alert_settings_get, app(), state<AlertState>("state")));
  f.command(task<"alert_settings_set">(&alert_settings_set, app(), state<AlertState>("state"),
                                       arg<AlertSettingsPatch>("args")));
  f.command(task<"alert_sound_import">(&alert_sound_import, app(), state<AlertState>("state")));
  f.command(task<"alert_sound_clear_custom">(&alert_sound_clear_custom, app(), state<AlertState>("state")));
  f.command(task<"alert_sound_preview">(&alert_sound_preview, app(), state<AlertState>("state"),
                                        arg<std::string>("sound"), arg<std::uint8_t>("volume")));
}

void delete_sound_cache(const std::optional<std::filesystem::path>& app_dir) {
  if (!app_dir) return;
  std::error_code ec;
  const std::filesystem::path cache = *app_dir / "cache";
  // A link in place of "cache" would lead the deletion elsewhere.
  if (std::filesystem::symlink_status(cache, ec).type() != std::filesystem::file_type::directory) return;
  // A link in place of "sounds", or inside it, goes itself; what it points
  // to stays.
  std::filesystem::remove_all(cache / "sounds", ec);
}

void init_alert_state(platform::Shell& app, const registry::SetupInputs& inputs) {
  if (!app.states().try_get<AlertState>() && inputs.blocking) {
    const std::string app_id(app.context() ? app.context()->identifier() : platform::kAppIdentifier);
    app.states().manage_shared(std::make_shared<AlertState>(
        desktop_ports(std::make_shared<async::SystemClock>(), *inputs.blocking, inputs.folders.local_app_dir(), app_id),
        app.executor()));
  }
  auto state = app.states().try_get<AlertState>();
  if (!state) return;
  result::discard(state->ports().blocking.post([dir = state->ports().app_dir] { delete_sound_cache(dir); }),
                  "a refused post means the runtime is going away");
}

std::expected<void, std::string> show_notice(platform::Shell& app, std::string_view text) {
  auto state = app.states().try_get<AlertState>();
  if (!state) return std::unexpected("notification service unavailable: no alert state");
  platform::notify::Notification n;
  n.app_name = std::string(kNotificationAppName);
  n.summary = "Sorvane";
  n.body = std::string(text);
  n.desktop_entry = state->ports().app_id;
  auto shown = state->ports().notifier->notify(n);
  if (!shown) return std::unexpected(std::move(shown.error()));
  return {};
}

std::expected<void, std::string> show_damaged_data_notice(platform::Shell& app) {
  return show_notice(app, damaged_data_notice(ui_language::resolve_ui_language()));
}

}  // namespace sorvane::alert

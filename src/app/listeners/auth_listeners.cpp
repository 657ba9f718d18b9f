#include "app/listeners/auth_listeners.hpp"

#include <memory>
#include <string>

#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::session {

namespace {
constexpr std::string_view kTarget = "sorvane_client_lib::app::listeners";
}

bool is_forced_logout(std::string_view reason) noexcept { return reason == kForcedReason; }

void on_auth_logged_in(platform::Shell& app, const AuthLifecycleWord& word, const SessionRuntimeHooks& hooks,
                       const json::Value& payload) {
  auto parsed = logged_in_payload_from_value(payload);
  if (!parsed) {
    // The payload itself stays out of the log.
    SLOG_ERROR(kTarget, "auth:logged_in payload 解析失败（内容已省略）", {"error", parsed.error().text()});
    return;
  }
  if (parsed->auth_epoch != word.epoch()) {
    SLOG_DEBUG(kTarget, "忽略已过期的登录装配事件", {"auth_epoch", parsed->auth_epoch});
    return;
  }
  async::spawn(app.executor(), "auth.post_login_assembly",
               [assembly = hooks.post_login_assembly, &app, p = std::move(*parsed)] { return assembly(app, p); })
      .detach();
}

void on_auth_logged_out(platform::Shell& app, const AuthLifecycleWord& word, const SessionRuntimeHooks& hooks,
                        const json::Value& payload) {
  auto parsed = auth_logged_out_from_value(payload);
  if (!parsed) {
    SLOG_WARN(kTarget, "auth:logged_out payload 解析失败", {"error", parsed.error().text()});
    return;
  }
  if (parsed->auth_epoch != word.epoch()) {
    SLOG_DEBUG(kTarget, "忽略已过期的登出 teardown 事件", {"auth_epoch", parsed->auth_epoch});
    return;
  }
  bool forced = is_forced_logout(parsed->reason);
  async::spawn(
      app.executor(), "auth.logout_task",
      [task = hooks.logout_task, &app, epoch = parsed->auth_epoch, forced] { return task(app, epoch, forced); })
      .detach();
}

AuthListenerIds register_auth_listeners(platform::Shell& app, AuthLifecycleWord word, SessionRuntimeHooks hooks) {
  auto shared = std::make_shared<const SessionRuntimeHooks>(std::move(hooks));
  AuthListenerIds ids;
  ids.logged_in = app.listen(std::string(kLoggedInEvent), [&app, word, shared](const json::Value& payload) {
    on_auth_logged_in(app, word, *shared, payload);
  });
  ids.logged_out = app.listen(std::string(kLoggedOutEvent), [&app, word, shared](const json::Value& payload) {
    on_auth_logged_out(app, word, *shared, payload);
  });
  return ids;
}

void notify_forced_logout(platform::Shell& app, std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension) {
  AuthLoggedOut payload{std::string(kForcedReason), auth_epoch, std::move(suspension)};
  auto emitted = app.emit_all(kLoggedOutEvent, to_value(payload));
  if (!emitted) SLOG_WARN(kTarget, "emit auth:logged_out failed", {"e", emitted.error()});
}

ForcedLogoutNotifier make_forced_logout_notifier(platform::Shell& app) {
  return [&app](std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension) {
    notify_forced_logout(app, auth_epoch, std::move(suspension));
  };
}

}  // namespace sorvane::session

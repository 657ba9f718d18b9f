#include "app/update/session_hooks.hpp"

#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::session {

namespace {
constexpr std::string_view kTarget = "sorvane_client_lib::app::update::session_hooks";
}

void use_account_teardown(SessionHookServices& services, platform::Shell& app, teardown::TeardownEnv env) {
  services.logout_teardown = [&app, env] { return teardown::logout_teardown(app, env, {.remove_data_keys = true}); };
  services.logout_teardown_event = [&app, env](std::uint64_t auth_epoch) {
    return teardown::run_logout_teardown_event(app, env, auth_epoch);
  };
}

ShellAuthSessionHooks::ShellAuthSessionHooks(platform::Shell& app, AuthSessionLeaseRegistry registry,
                                             AssemblyGuard guard, SessionHookServices services)
    : app_(app), registry_(std::move(registry)), guard_(std::move(guard)), services_(std::move(services)) {}

std::uint64_t ShellAuthSessionHooks::begin_session_transition() { return registry_.begin_session_transition(); }

boost::asio::awaitable<async::MutexGuard> ShellAuthSessionHooks::lock_assembly_guard() { return guard_.lock(); }

boost::asio::awaitable<void> ShellAuthSessionHooks::run_logout_teardown() {
  auto teardown = services_.logout_teardown;
  co_await teardown();
}

std::expected<IdentityWrite, std::string> ShellAuthSessionHooks::begin_identity_write(
    std::optional<std::uint64_t> expected_transition) {
  return registry_.begin_identity_write(expected_transition);
}

boost::asio::awaitable<void> ShellAuthSessionHooks::finish_identity_change(std::uint64_t auth_epoch,
                                                                           std::uint64_t transition,
                                                                           bool authenticated) {
  auto report = services_.report_auth_state;
  auto reported = co_await report(auth_epoch, authenticated);
  if (!reported) {
    SLOG_WARN(kTarget, "更新 actor 认证状态通知失败", {"error", reported.error()}, {"auth_epoch", auth_epoch},
              {"authenticated", authenticated});
  }
  if (authenticated) {
    if (!registry_.record_authenticated_epoch(auth_epoch, transition, auth_epoch)) {
      SLOG_DEBUG(kTarget, "忽略已被更新认证意图取代的 authenticated completion", {"auth_epoch", auth_epoch},
                 {"runtime_ticket", transition});
    }
    co_return;
  }
  // A sign-out: the teardown runs on its own; this operation does not wait.
  async::spawn(app_.executor(), "auth.logout_teardown_event", [event = services_.logout_teardown_event, auth_epoch] {
    return event(auth_epoch);
  }).detach();
}

}  // namespace sorvane::session

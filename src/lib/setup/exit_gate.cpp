#include "lib/setup/exit_gate.hpp"

#include "app/process_shutdown/session_end.hpp"
#include "feature/update/update_command_service.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace sorvane::setup {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::lib";

}  // namespace

std::int32_t exit_code_of_kind(std::uint8_t kind) {
  constexpr std::array<std::int32_t, 8> kCodes = {0, 0, 1, 2, 19, 0, 21, 0};
  return kind < kCodes.size() ? kCodes[kind] : 1;
}

std::uint64_t approve_process_exit(const ProcessExitHandle& handle, std::uint8_t kind) {
  const std::int32_t code = exit_code_of_kind(kind);
  const auto deadline = handle.clock->deadline_after(kExitApprovalLifetime);
  std::uint64_t token = 0;
  {
    auto& a = *handle.approval.record;
    std::lock_guard lock(a.mutex);
    token = a.last_token == UINT64_MAX ? 1 : a.last_token + 1;
    a.last_token = token;
    a.approval = ExitApproval{deadline, token, code};
  }
  {
    auto& first = *handle.first;
    std::lock_guard lock(first.mutex);
    if (!first.set) {
      first.set = true;
      first.token = token;
      first.exit_code = code;
    }
  }
  {
    // Armed again with every approval: an intent kept from the first request
    // would refuse every later exit.
    auto& i = *handle.intent.record;
    std::lock_guard lock(i.mutex);
    i.armed = true;
    i.token = token;
    i.exit_code = code;
  }
  if (kind == 1 && handle.webview_restart) handle.webview_restart->flag->store(true);
  handle.exit_with(code);
  return token;
}

boost::asio::awaitable<void> request_process_exit(ProcessExitHandle handle, std::uint8_t kind) {
  approve_process_exit(handle, kind);
  // Nothing ever notifies: the task waits here until the process ends (or
  // the runtime drops it on the way out).
  async::Notify never;
  co_await never.notified();
}

bool is_exit_approved(const ExitIntentState& intent, const ExitApprovalState& approval, std::optional<int> code,
                      async::Clock::Instant now) {
  auto& i = *intent.record;
  std::lock_guard intent_lock(i.mutex);
  if (!i.armed) return false;
  auto& a = *approval.record;
  std::lock_guard approval_lock(a.mutex);
  if (!a.approval) return false;
  if (now >= a.approval->deadline) {
    a.approval.reset();
    return false;
  }
  if (a.approval->token != i.token || a.approval->exit_code != i.exit_code || !code || *code != i.exit_code) {
    return false;
  }
  a.approval.reset();
  i.armed = false;
  i.consumed.exchange(true);
  return true;
}

StandInCoordinator::StandInCoordinator(process_shutdown::ExitSide& exits, ProcessExitHandle handle,
                                       std::function<boost::asio::awaitable<void>()> run_flush)
    : exits_(exits), handle_(std::move(handle)), run_flush_(std::move(run_flush)) {}

boost::asio::awaitable<std::expected<void, std::string>> StandInCoordinator::request_system_exit() {
  co_await run_flush_();
  co_await request_process_exit(handle_, 0);
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<void> run_controlled_exit_task(std::shared_ptr<UpdateCoordinator> coordinator) {
  auto answered = co_await coordinator->request_system_exit();
  if (!answered) SLOG_WARN(kTarget, "系统退出未通过受控更新关闭流程", {"error", answered.error()});
}

void on_run_event(platform::Shell& app, platform::RunEvent& event, const RunEventServices& services) {
  using Kind = platform::RunEvent::Kind;
  auto approval = app.states().try_get<ExitApprovalState>();
  auto intent = app.states().try_get<ExitIntentState>();
  if (event.kind == Kind::exit_requested) {
    if (!approval || !intent) return;
    if (is_exit_approved(*intent, *approval, event.code, services.clock->now())) return;
    process_shutdown::flush_before_exit(app);
    event.prevented = true;
    if (!app.states().try_get<update::UpdateCommandService>() || !services.coordinator) {
      std::fprintf(stderr, "state not managed for field `state` on command: UpdateCommandService\n");
      std::_Exit(101);
    }
    async::spawn(app.executor(), "shell.controlled_exit",
                 [coordinator = services.coordinator] { return run_controlled_exit_task(coordinator); })
        .detach();
    return;
  }
  // The final exit. The pending telemetry goes out unless an approved exit
  // already took the controlled road; the exit flush runs here unless it ran
  // on that road.
  process_shutdown::set_process_exiting();
  services.exits->settle_webview_runtime(app);
  if (intent && !intent->record->consumed.load()) process_shutdown::flush_before_exit(app);
  services.exits->flush().run_once();
}

}  // namespace sorvane::setup

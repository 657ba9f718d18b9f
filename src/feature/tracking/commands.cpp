#include "feature/tracking/commands.hpp"

#include "kernel/result/try.hpp"
#include "lib/router/command.hpp"

namespace sorvane::tracking {
namespace {

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }

// What a command works with: the state and the session's current root. The
// signed-in account's focus context is to name the session here; until it
// does, the tracking state's own session stands for it.
struct Context {
  std::shared_ptr<TrackingSettingsStateImpl> state;
  ManagedRoot root;
  std::filesystem::path app_data;
  async::BlockingPool blocking;
};

Result<Context> context_of(const std::shared_ptr<focus_pipeline::TrackingSettingsState>& shared) {
  auto state = std::dynamic_pointer_cast<TrackingSettingsStateImpl>(shared);
  if (!state || !state->blocking()) return std::unexpected(err("not_ready", kNotReadyText));
  auto session = SORVANE_TRY(state->current_tracking_session());
  if (!state->app_data()) return std::unexpected(err("path_unavailable", "系统无法解析 Sorvane 应用数据目录"));
  auto root = SORVANE_TRY(state->tracking_settings_for_session(session.user_id, session.device_id, std::nullopt));
  return Context{state, std::move(root), *state->app_data(), *state->blocking()};
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The blocking step; a job that never ends well answers the context's error.
template <class T, class F>
boost::asio::awaitable<Result<T>> on_pool(const async::BlockingPool& pool, std::string_view failure, F fn) {
  try {
    co_return co_await async::run_blocking(pool, std::move(fn));
  } catch (const std::exception& e) {
    co_return std::unexpected(storage_error(failure, e.what()));
  }
}

// The pages get {"code","message"}.
template <class T>
std::expected<T, cmd_ctx::CodeMessageError> answer(Result<T> r) {
  if (!r) return std::unexpected(cmd_ctx::CodeMessageError{std::move(r.error().code), std::move(r.error().message)});
  return std::move(*r);
}

}  // namespace

Reply<TrackingSettingsView> tracking_get_settings(std::shared_ptr<focus_pipeline::TrackingSettingsState> state) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<TrackingSettingsView>(std::unexpected(ctx.error()));
  co_return answer(co_await on_pool<TrackingSettingsView>(ctx->blocking, "读取追踪设置任务失败", [c = *ctx] {
    return load_tracking_settings_view(*c.state, c.app_data, c.root);
  }));
}

Reply<ScreenshotClearPreview> tracking_prepare_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<ScreenshotClearPreview>(std::unexpected(ctx.error()));
  co_return answer(co_await on_pool<ScreenshotClearPreview>(ctx->blocking, "预览截图清理任务失败", [c = *ctx] {
    return prepare_screenshot_clear(*c.state, c.root, ScreenshotClearPlanKind::current, now_ms());
  }));
}

Reply<ScreenshotClearOutcome> tracking_execute_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string token) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<ScreenshotClearOutcome>(std::unexpected(ctx.error()));
  auto plan = take_current_screenshot_clear_plan(*ctx->state, token, ctx->root, now_ms());
  if (!plan) co_return answer<ScreenshotClearOutcome>(std::unexpected(plan.error()));
  co_return answer(co_await run_screenshot_clear(ctx->state, std::move(*plan), ctx->blocking));
}

}  // namespace sorvane::tracking

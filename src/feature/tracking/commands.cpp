#include "feature/tracking/commands.hpp"

#include "feature/focus/model/title_rules.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/result/try.hpp"
#include "lib/router/command.hpp"

namespace sorvane::tracking {
namespace {

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }

// The session as the tracking state holds it, whether or not it has a
// current root yet.
struct SessionContext {
  std::shared_ptr<TrackingSettingsStateImpl> state;
  TrackingSessionKey session;
  std::filesystem::path app_data;
  async::BlockingPool blocking;
};

Result<SessionContext> session_context_of(const std::shared_ptr<focus_pipeline::TrackingSettingsState>& shared) {
  auto state = std::dynamic_pointer_cast<TrackingSettingsStateImpl>(shared);
  if (!state || !state->blocking()) return std::unexpected(err("not_ready", kNotReadyText));
  auto session = SORVANE_TRY(state->current_tracking_session());
  if (!state->app_data()) return std::unexpected(err("path_unavailable", "系统无法解析 Sorvane 应用数据目录"));
  return SessionContext{state, session, *state->app_data(), *state->blocking()};
}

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
  auto c = SORVANE_TRY(session_context_of(shared));
  auto root = SORVANE_TRY(c.state->tracking_settings_for_session(c.session.user_id, c.session.device_id, std::nullopt));
  return Context{std::move(c.state), std::move(root), std::move(c.app_data), std::move(c.blocking)};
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


// Moves the session's screenshots to a custom root for the picked folder, or
// back to the default root without one (or when the folder lies inside the
// application-data folder). The storage is held exclusively
// until the move is done; the file work runs on the blocking pool.
boost::asio::awaitable<Result<TrackingSettingsView>> relocate_screenshot_storage(
    const SessionContext& c, std::optional<std::filesystem::path> picked) {
  auto guard = co_await c.state->begin_storage_transition();
  co_return co_await on_pool<TrackingSettingsView>(
      c.blocking, "保存截图位置失败",
      [c, picked = std::move(picked), guard = std::make_shared<focus_pipeline::TrackingHold>(std::move(guard))]()
          -> Result<TrackingSettingsView> {
        const auto& s = c.session;
        const auto location = picked ? normalize_custom_location(c.app_data, s.user_id, *picked) : std::nullopt;
        auto root = SORVANE_TRY(c.state->change_screenshot_location(
            [&]() -> Result<ManagedRoot> {
              if (location) return adopt_custom_screenshot_root(*location, s.user_id, s.device_id);
              return prepare_default_screenshot_root(c.app_data, s.user_id, s.device_id,
                                                     default_screenshot_root(c.app_data, s.user_id));
            },
            s.user_id, s.device_id, s.generation));
        guard->reset();
        return load_tracking_settings_view(*c.state, c.app_data, root);
      });
}

// The pages get {"code","message"}.
template <class T>
std::expected<T, cmd_ctx::CodeMessageError> answer(Result<T> r) {
  if (!r) return std::unexpected(cmd_ctx::CodeMessageError{std::move(r.error().code), std::move(r.error().message)});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

Result<void> save_tracking_settings(TrackingSettingsStateImpl& state, const TrackingUpdateSettingsArgs& args) {
  struct Update {
    std::optional<bool> detect_audio_output_active, detect_audio_input_active, screenshot_enabled;
    std::optional<config::ScreenshotFilterMode> screenshot_filter_mode;
    std::optional<std::vector<std::string>> screenshot_blacklist, screenshot_whitelist;
    std::optional<DocumentAppChoiceArgs> document_app;
    std::optional<WindowTitleChoiceArgs> window_title_app;
  } update{args.detect_audio_output_active, args.detect_audio_input_active, args.screenshot_enabled, std::nullopt,
           args.screenshot_blacklist, args.screenshot_whitelist, args.document_app, args.window_title_app};
  if (args.screenshot_filter_mode) {
    update.screenshot_filter_mode = config::filter_mode_of(*args.screenshot_filter_mode);
    if (update.screenshot_filter_mode == config::ScreenshotFilterMode::unknown) {
      return std::unexpected(err("invalid_capture_mode", "请选择有效的截图模式"));
    }
  }
  std::lock_guard write_lock(state.settings_write_lock());
  config::TrackingConfig next = state.tracking_config();
  focus::apply_tracking_update(next, update);
  config::normalize_tracking_config(next);
  const auto& file = state.config_file();
  if (!file || !file->path()) return std::unexpected(err("config_unavailable", "配置位置不可用"));
  if (auto saved = file->save_tracking_config(next); !saved) {
    return std::unexpected(storage_error("保存追踪设置失败", saved.error().message));
  }
  state.set_tracking_config(std::move(next));
  return {};
}

Reply<TrackingSettingsView> tracking_update_settings(platform::Shell& app,
                                                     std::shared_ptr<focus_pipeline::TrackingSettingsState> state,
                                                     TrackingUpdateSettingsArgs args) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<TrackingSettingsView>(std::unexpected(ctx.error()));
  auto saved = co_await on_pool<bool>(ctx->blocking, "更新追踪设置任务失败", [c = *ctx, args]() -> Result<bool> {
    SORVANE_TRY(reverify_screenshot_root(c.root));
    SORVANE_TRY(save_tracking_settings(*c.state, args));
    return true;
  });
  if (!saved) co_return answer<TrackingSettingsView>(std::unexpected(saved.error()));
  result::discard(app.emit_all("tracking:settings-changed", json::Value()), "the pages read the settings again anyway");
  // A failure here still answers an error although the settings are saved.
  co_return answer(co_await on_pool<TrackingSettingsView>(ctx->blocking, "更新追踪设置任务失败", [c = *ctx] {
    return load_tracking_settings_view(*c.state, c.app_data, c.root);
  }));
}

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

Reply<ScreenshotClearPreview> tracking_prepare_previous_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string directory) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<ScreenshotClearPreview>(std::unexpected(ctx.error()));
  co_return answer(co_await on_pool<ScreenshotClearPreview>(
      ctx->blocking, "预览旧位置截图清理任务失败", [c = *ctx, directory = std::move(directory)] {
        return prepare_previous_screenshot_clear(*c.state, c.root, directory, now_ms());
      }));
}

Reply<ScreenshotClearOutcome> tracking_execute_previous_screenshot_clear(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state, std::string token) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<ScreenshotClearOutcome>(std::unexpected(ctx.error()));
  auto plan = take_screenshot_clear_plan(*ctx->state, token, ScreenshotClearPlanKind::previous, now_ms());
  if (!plan) co_return answer<ScreenshotClearOutcome>(std::unexpected(plan.error()));
  if (auto checked = check_previous_clear_root(*ctx->state, plan->root, ctx->root); !checked) {
    co_return answer<ScreenshotClearOutcome>(std::unexpected(checked.error()));
  }
  co_return answer(co_await run_screenshot_clear(ctx->state, std::move(*plan), ctx->blocking));
}

Reply<void> tracking_open_screenshot_directory(std::shared_ptr<TrackingDesktop> desktop,
                                              std::shared_ptr<focus_pipeline::TrackingSettingsState> state) {
  auto ctx = context_of(state);
  if (!ctx) co_return answer<void>(std::unexpected(ctx.error()));
  co_return answer(co_await on_pool<void>(ctx->blocking, "打开截图目录任务失败", [c = *ctx, desktop]() -> Result<void> {
    SORVANE_TRY(reverify_screenshot_root(c.root));
    // Showing the marker file opens the folder that holds it.
    auto shown = platform::reveal::reveal_in_file_manager(c.root.path / kMarkerName, *desktop->launcher,
                                                          desktop->reveal_env);
    if (shown) return {};
    if (shown.error().kind == platform::reveal::RevealError::Kind::no_file_manager) {
      return std::unexpected(storage_error("打开截图目录失败", "no file manager"));
    }
    return std::unexpected(storage_error_from_io("打开截图目录失败", shown.error().code));
  }));
}

Reply<std::optional<TrackingSettingsView>> tracking_choose_screenshot_directory(
    std::shared_ptr<TrackingDesktop> desktop, std::shared_ptr<focus_pipeline::TrackingSettingsState> state) {
  using Out = std::optional<TrackingSettingsView>;
  auto ctx = session_context_of(state);
  if (!ctx) co_return answer<Out>(std::unexpected(ctx.error()));
  // No lock is held while the user picks.
  auto picked = co_await on_pool<std::optional<std::string>>(
      ctx->blocking, "打开截图位置选择器失败", [dialogs = desktop->dialogs]() -> Result<std::optional<std::string>> {
        auto answer = dialogs->pick_folder();
        if (!answer) return std::unexpected(storage_error("打开截图位置选择器失败", answer.error()));
        return *answer;
      });
  if (!picked) co_return answer<Out>(std::unexpected(picked.error()));
  if (!*picked) co_return Out();
  const std::filesystem::path folder(**picked);
  if (!folder.is_absolute()) {
    co_return answer<Out>(std::unexpected(err("path_unavailable", "所选位置不是本地目录：" + **picked)));
  }
  auto view = co_await relocate_screenshot_storage(*ctx, folder);
  if (!view) co_return answer<Out>(std::unexpected(view.error()));
  co_return Out(std::move(*view));
}

Reply<TrackingSettingsView> tracking_use_default_screenshot_directory(
    std::shared_ptr<focus_pipeline::TrackingSettingsState> state) {
  auto ctx = session_context_of(state);
  if (!ctx) co_return answer<TrackingSettingsView>(std::unexpected(ctx.error()));
  co_return answer(co_await relocate_screenshot_storage(*ctx, std::nullopt));
}

}  // namespace sorvane::tracking

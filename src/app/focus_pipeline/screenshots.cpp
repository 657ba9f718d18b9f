#include "app/focus_pipeline/screenshots.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "app/focus_pipeline/poll_config.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus_pipeline {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kIndexUpsert =
    "INSERT INTO focus_screenshot_index (taken_at_ms, bundle_id, device_id) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(taken_at_ms) DO UPDATE SET bundle_id = excluded.bundle_id, device_id = excluded.device_id";

// One capture and encoding at a time in the whole process.
async::Semaphore& capture_permit() {
  static async::Semaphore permit(1);
  return permit;
}

std::string full_lowercase(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

asio::awaitable<std::expected<ScreenshotFrame, ScreenshotError>> capture_frame(const GateContext& ctx,
                                                                               std::uint32_t trigger_pid) {
  auto permit = capture_permit().try_acquire();
  if (!permit) co_return std::unexpected(ScreenshotError{ScreenshotError::Kind::Capture, "已有截图任务正在执行，本次请求已跳过"});
  try {
    // The permit goes with the job and is given back when the job ends.
    co_return co_await async::run_blocking(
        ctx.blocking, [permit = std::move(*permit), capture = ctx.capture, trigger_pid]() mutable {
          auto frame = capture->capture_foreground_frame(trigger_pid);
          permit.release();
          return frame;
        });
  } catch (...) {
  }
  co_return std::unexpected(ScreenshotError{ScreenshotError::Kind::Join, {}});
}

asio::awaitable<std::expected<void, ScreenshotError>> write_files(const GateContext& ctx, std::filesystem::path target,
                                                                 ScreenshotFrame frame) {
  try {
    co_return co_await async::run_blocking(
        ctx.blocking, [writer = ctx.writer, target = std::move(target), frame = std::move(frame)] {
          return writer->write_screenshot_files(target, frame);
        });
  } catch (...) {
  }
  co_return std::unexpected(ScreenshotError{ScreenshotError::Kind::Join, {}});
}

asio::awaitable<void> remove_files(const GateContext& ctx, std::filesystem::path target) {
  try {
    co_await async::run_blocking(ctx.blocking,
                                 [writer = ctx.writer, target = std::move(target)] { writer->remove_screenshot_files(target); });
  } catch (...) {
  }
}

}  // namespace

bool app_list_contains(const std::vector<std::string>& names, std::string_view bundle_id) {
  if (names.empty()) return false;
  const std::string lowered = full_lowercase(bundle_id);
  for (const std::string& name : names) {
    if (full_lowercase(name) == lowered) return true;
  }
  return false;
}

bool screenshot_allowed(const TrackingSettingsState& tracking, std::string_view bundle_id, const AppSetting& setting) {
  if (text::trim_unicode(bundle_id).empty()) return false;
  if (tracking.shutting_down() || tracking.clear_in_progress() || tracking.retired() != 0) return false;
  // A hidden application is never captured, whatever its own setting says.
  if (!setting.allow_screenshot || setting.is_blacklisted) return false;
  const TrackingSettings settings = tracking.settings();
  if (!settings.screenshot_enabled || settings.screenshot_consent_version != 1) return false;
  switch (settings.screenshot_filter_mode) {
    case ScreenshotFilterMode::Blacklist: return !app_list_contains(settings.screenshot_blacklist, bundle_id);
    case ScreenshotFilterMode::Whitelist: return app_list_contains(settings.screenshot_whitelist, bundle_id);
    case ScreenshotFilterMode::Global: return true;
    case ScreenshotFilterMode::Other: return false;
  }
  return false;
}

asio::awaitable<void> handle_screenshot_request(ScreenshotRequest request, std::optional<PendingScreenshot>& pending,
                                                const GateContext& context) {
  if (!request.immediate) {
    pending = PendingScreenshot{std::move(request.bundle_id), request.captured_at, request.trigger_pid};
    co_return;
  }
  co_await run_screenshot_gate(std::move(request.bundle_id), request.captured_at, request.trigger_pid, context);
}

asio::awaitable<void> run_screenshot_gate(std::string bundle_id, SystemTime captured_at, std::uint32_t trigger_pid,
                                          GateContext context) {
  const AppSetting setting = co_await context.preferences->get_cached_app_setting(bundle_id);
  if (!screenshot_allowed(*context.tracking, bundle_id, setting)) {
    SLOG_DEBUG(kLogTarget, "截图门：跳过（全局/设备过滤或该窗口截图设置不允许）", {"bundle_id", bundle_id},
               {"allow_screenshot", setting.allow_screenshot});
    co_return;
  }
  auto lease = context.tracking->screenshot_storage_for_session(context.session_key, context.generation);
  if (!lease) {
    SLOG_DEBUG(kLogTarget, "截图门：会话正在切换或截图根已失效，按 fail-closed 跳过", {"bundle_id", bundle_id});
    co_return;
  }
  ScreenshotTaskInput input{std::move(*lease), std::move(bundle_id), captured_at, trigger_pid};
  // Nobody waits for the task or stops it: it stops on its own checks.
  async::spawn(context.executor, "focus.screenshot",
               [input = std::move(input), context]() mutable { return run_screenshot_task(std::move(input), context); })
      .detach();
}

std::expected<void, cmd_ctx::CmdError> confirm_screenshot_lease(const TrackingSettingsState& tracking,
                                                                const ScreenshotStorageLease& lease) {
  return tracking.with_storage([&](const ScreenshotStorageView& storage) -> std::expected<void, cmd_ctx::CmdError> {
    const bool same = storage.session_identity == lease.session_identity && storage.generation == lease.generation &&
                      storage.root && storage.root->path == lease.root.path && *storage.root == lease.root;
    if (!same) return std::unexpected(cmd_ctx::CmdError{"session_changed", "截图请求属于已结束的账号会话，已跳过", {}});
    return tracking.reverify_screenshot_root(lease.root);
  });
}

asio::awaitable<db::Result<void>> insert_screenshot_index_entry(const db::Pool& pool, std::int64_t taken_at_ms,
                                                                std::string bundle_id, std::string device_id) {
  co_return co_await pool.write([taken_at_ms, bundle_id = std::move(bundle_id),
                                 device_id = std::move(device_id)](db::Connection& c) -> db::Result<void> {
    auto n = c.exec(kIndexUpsert, taken_at_ms, bundle_id, device_id);
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
  });
}

asio::awaitable<void> run_screenshot_task(ScreenshotTaskInput input, GateContext context) {
  // 1, 2. Capture and encode, one at a time in the process.
  auto frame = co_await capture_frame(context, input.trigger_pid);
  if (!frame) {
    SLOG_WARN(kLogTarget, "focus: 截图捕获或编码失败（已忽略，不影响追踪）", {"error", logging::Debug{frame.error().debug()}});
    co_return;
  }
  // 3. The storage gate, held to the end: a refusal drops the frame quietly.
  auto share = co_await context.tracking->lease_screenshot_storage(input.lease);
  if (!share) co_return;
  // 4. The settings may have changed while the capture ran.
  const AppSetting setting = co_await context.preferences->get_cached_app_setting(input.bundle_id);
  if (!screenshot_allowed(*context.tracking, input.bundle_id, setting)) co_return;
  // 5.
  if (!context.local_app_data || !context.local_app_data()) {
    SLOG_WARN(kLogTarget, "focus: 无法解析应用数据根，截图按 fail-closed 跳过");
    co_return;
  }
  // 6.
  if (auto confirmed = confirm_screenshot_lease(*context.tracking, input.lease); !confirmed) {
    SLOG_WARN(kLogTarget, "focus: 截图目录所有权复核失败，按 fail-closed 跳过", {"code", confirmed.error().code},
              {"message", confirmed.error().message});
    co_return;
  }
  // The index time before anything is written: a time before the epoch
  // would otherwise be written as "0.jpg" over another frame, unindexed.
  const auto since = input.captured_at.time_since_epoch();
  if (since < decltype(since)::zero()) {
    SLOG_WARN(kLogTarget, "focus: 截图时刻越界，帧保持不可见");
    co_return;
  }
  const std::int64_t taken_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // 7.
  const std::filesystem::path target = screenshot_file_path(input.lease.root.path, input.captured_at, context.zone);
  if (auto written = co_await write_files(context, target, std::move(*frame)); !written) {
    SLOG_WARN(kLogTarget, "focus: 截图提交失败（已忽略，不影响追踪）", {"e", logging::Debug{written.error().debug()}});
    co_return;
  }
  // 9. Without its row the frame would stay on disk unseen: take it away.
  auto indexed = co_await insert_screenshot_index_entry(context.pool, taken_at_ms, input.bundle_id,
                                                        context.device_id.to_string());
  if (!indexed) {
    SLOG_WARN(kLogTarget, "focus: 截图身份索引失败，帧按 fail-closed 隐藏", {"error", logging::Debug{indexed.error().to_string()}},
              {"bundle_id", input.bundle_id});
    co_await remove_files(context, target);
  }
}

}  // namespace sorvane::focus_pipeline

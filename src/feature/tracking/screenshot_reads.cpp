#include "feature/tracking/screenshot_reads.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "feature/focus/screenshot/export_copy.hpp"
#include "feature/records/db/usage_queries.hpp"
#include "feature/tracking/lookup.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::tracking {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kLogTarget = "src/feature/tracking/reads";
using Bytes = std::vector<std::uint8_t>;

CommandError fail(std::string_view code, std::string_view message) {
  return {std::string(code), std::string(message)};
}
CommandError of(const cmd_ctx::CmdError& e) { return {e.code, e.message}; }

// The blocking step; a job that throws gives `failure` and its text.
template <class T, class F>
awaitable<std::expected<T, CommandError>> on_pool(const async::BlockingPool& pool, std::string_view failure, F fn) {
  try {
    auto r = co_await async::run_blocking(pool, std::move(fn));
    if (!r) co_return std::unexpected(of(r.error()));
    co_return std::move(*r);
  } catch (const std::exception& e) {
    co_return std::unexpected(fail("screenshot_error", std::string(failure) + e.what()));
  }
}

awaitable<std::expected<void, CommandError>> focus_session_unchanged(FocusSlot& slot, const FocusContext& ctx) {
  auto now = co_await slot.context();
  if (!now || !*now || (*now)->user_id != ctx->user_id || (*now)->device_id != ctx->device_id) {
    co_return std::unexpected(fail("session_changed", "当前登录账号已变化，已丢弃截图读取结果"));
  }
  co_return std::expected<void, CommandError>{};
}

// After the file work: the same account, the same current root, and the
// root's marker still on disk.
awaitable<std::expected<void, CommandError>> recheck_screenshot_read(FocusSlot& slot, const ScreenshotReadContext& rc,
                                                                     const ManagedRoot& before) {
  if (auto same = co_await focus_session_unchanged(slot, rc.focus); !same) co_return same;
  auto root = rc.state->tracking_settings_for_session(rc.user, rc.device, std::nullopt);
  if (!root) co_return std::unexpected(of(root.error()));
  if (!same_root(*root, before)) {
    co_return std::unexpected(fail("session_changed", "截图目录身份已变化，已丢弃读取结果"));
  }
  auto checked = co_await on_pool<bool>(*rc.state->blocking(), "复核截图目录任务失败: ",
                                        [root = *root]() -> Result<bool> {
                                          if (auto r = reverify_screenshot_root(root); !r) return std::unexpected(r.error());
                                          return true;
                                        });
  if (!checked) co_return std::unexpected(checked.error());
  co_return std::expected<void, CommandError>{};
}

// The lease and the root before the file work.
struct HeldRead {
  focus_pipeline::TrackingHold hold;
  ManagedRoot before;
};
awaitable<std::expected<HeldRead, CommandError>> begin_read(const ScreenshotReadContext& rc) {
  auto hold = co_await rc.state->lease_screenshot_storage(rc.storage);
  if (!hold) co_return std::unexpected(of(hold.error()));
  if (!rc.state->app_data()) co_return std::unexpected(fail("path_unavailable", "系统无法解析 Sorvane 应用数据目录"));
  auto before = rc.state->tracking_settings_for_session(rc.user, rc.device, std::nullopt);
  if (!before) co_return std::unexpected(of(before.error()));
  co_return HeldRead{std::move(*hold), std::move(*before)};
}

bool hidden_at(const focus::HiddenIntervals& hidden, std::string_view bundle_id, std::int64_t t) {
  const auto* ranges = hidden.find(bundle_id);
  if (!ranges) return false;
  return std::ranges::any_of(*ranges, [t](const focus::Interval& r) { return r.first <= t && t < r.second; });
}

bool visible(const ScreenshotIndexEntry& e, const focus::commands::FocusCommandContext& ctx,
             const focus::HiddenIntervals& hidden) {
  return e.taken_at_ms >= 0 && e.device_id == ctx.device_id && !hidden_at(hidden, e.bundle_id, e.taken_at_ms);
}

std::int64_t as_instant(std::uint64_t ms) {
  return ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(ms);
}

template <class T>
std::expected<T, json::Value> answer(std::expected<T, CommandError> r) {
  if (!r) return std::unexpected(json::to_value(r.error()));
  return std::move(*r);
}

}  // namespace

awaitable<std::expected<ScreenshotReadContext, CommandError>> screenshot_read_context(
    FocusSlot& slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking) {
  auto ctx = co_await slot.context();
  if (!ctx) co_return std::unexpected(ctx.error());
  if (!*ctx) co_return std::unexpected(focus::cmd_error_focus_not_ready());
  auto state = std::dynamic_pointer_cast<TrackingSettingsStateImpl>(tracking);
  const auto user = ids::Uuid::parse((*ctx)->user_id);
  const auto device = ids::Uuid::parse((*ctx)->device_id);
  if (!state || !state->blocking() || !user || !device) co_return std::unexpected(fail("not_ready", kNotReadyText));
  auto session = state->current_tracking_session();
  if (!session) co_return std::unexpected(of(session.error()));
  if (session->user_id != *user || session->device_id != *device) {
    co_return std::unexpected(fail("session_changed", kSessionChangedText));
  }
  auto lease = state->screenshot_storage_for_session(session_key_of(*user), session->generation);
  if (!lease) co_return std::unexpected(of(lease.error()));
  ScreenshotReadContext rc{*ctx, std::move(state), *user, *device, std::move(*lease)};
  if (auto same = co_await focus_session_unchanged(slot, rc.focus); !same) co_return std::unexpected(same.error());
  co_return rc;
}

awaitable<std::expected<void, CommandError>> backfill_screenshot_index(const focus::commands::FocusCommandContext& ctx,
                                                                       const std::vector<std::int64_t>& instants,
                                                                       std::vector<ScreenshotIndexEntry>& entries) {
  std::unordered_set<std::int64_t> known;
  for (const auto& e : entries) known.insert(e.taken_at_ms);
  std::vector<std::int64_t> missing;
  for (std::int64_t t : instants) {
    if (t >= 0 && !known.contains(t)) missing.push_back(t);
  }
  if (missing.empty()) co_return std::expected<void, CommandError>{};
  const auto [lo, hi] = std::ranges::minmax(missing);
  const std::int64_t end_ms = hi == std::numeric_limits<std::int64_t>::max() ? hi : hi + 1;
  auto start = focus::format_utc(focus::instant_from_millis(lo));
  auto end = focus::format_utc(focus::instant_from_millis(end_ms));
  if (!start || !end) co_return std::unexpected(focus::cmd_error_invalid_argument("timestamp 超出可表示范围"));
  auto rows = co_await records::list_usage_rows_in_range(ctx.pool, std::move(*start), std::move(*end));
  if (!rows) co_return std::unexpected(focus::cmd_error_focus_db(rows.error()));

  const auto device = ids::Uuid::parse(ctx.device_id);
  struct Span {
    std::int64_t start, end;
    const std::string* bundle;
  };
  std::vector<Span> mine;
  for (const auto& r : *rows) {
    const auto owner = ids::Uuid::parse(r.device_id);
    if (!device || !owner || *owner != *device) continue;
    auto s = focus::parse_rfc3339(r.started_at);
    auto e = focus::parse_rfc3339(r.ended_at);
    if (!s || !e) continue;
    mine.push_back({s->millis(), e->millis(), &r.bundle_id});
  }
  std::ranges::sort(missing);
  for (std::int64_t t : missing) {
    std::set<std::string_view> apps;
    const std::string* first = nullptr;
    for (const Span& s : mine) {
      if (s.start <= t && t < s.end) {
        apps.insert(*s.bundle);
        if (!first) first = s.bundle;
      }
    }
    if (apps.size() != 1) continue;
    ScreenshotIndexEntry entry{t, *first, ctx.device_id};
    if (auto written = co_await focus::db::upsert_screenshot_index_entry(ctx.pool, entry); !written) {
      SLOG_WARN(kLogTarget, "旧截图身份回填失败，保持 fail-closed", {"error", written.error().display()},
                {"taken_at_ms", t});
      continue;
    }
    entries.push_back(std::move(entry));
  }
  co_return std::expected<void, CommandError>{};
}

awaitable<std::expected<std::vector<ScreenshotIndexEntry>, CommandError>> list_visible_screenshots(
    FocusSlot& slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking, std::uint64_t from_ms,
    std::uint64_t to_ms) {
  if (from_ms >= to_ms || to_ms - from_ms > static_cast<std::uint64_t>(kMaxScreenshotListWindowMs)) {
    co_return std::unexpected(focus::cmd_error_invalid_argument("截图区间须满足 from_ms < to_ms 且不超过 48 小时"));
  }
  auto rc = co_await screenshot_read_context(slot, tracking);
  if (!rc) co_return std::unexpected(rc.error());
  auto held = co_await begin_read(*rc);
  if (!held) co_return std::unexpected(held.error());
  auto listed = co_await on_pool<std::vector<std::uint64_t>>(
      *rc->state->blocking(), "读取截图列表任务失败: ",
      [state = rc->state, lease = rc->storage, from = as_instant(from_ms), to = as_instant(to_ms)] {
        return list_screenshots_across_roots(*state, lease, from, to);
      });
  if (!listed) co_return std::unexpected(listed.error());
  std::vector<std::int64_t> instants;
  for (std::uint64_t t : *listed) instants.push_back(as_instant(t));
  auto entries = co_await focus::db::load_screenshot_index_entries(rc->focus->pool, instants);
  if (!entries) co_return std::unexpected(focus::cmd_error_focus_db(entries.error()));
  if (auto filled = co_await backfill_screenshot_index(*rc->focus, instants, *entries); !filled) {
    co_return std::unexpected(filled.error());
  }
  const focus::HiddenIntervals hidden(rc->focus->hidden);
  if (auto same = co_await recheck_screenshot_read(slot, *rc, held->before); !same) co_return std::unexpected(same.error());
  std::unordered_map<std::int64_t, const ScreenshotIndexEntry*> by_time;
  for (const auto& e : *entries) by_time[e.taken_at_ms] = &e;
  std::vector<ScreenshotIndexEntry> out;
  for (std::int64_t t : instants) {
    auto it = by_time.find(t);
    if (it == by_time.end() || !visible(*it->second, *rc->focus, hidden)) continue;
    out.push_back({t, it->second->bundle_id, rc->focus->device_id});
  }
  co_return out;
}

awaitable<std::expected<std::optional<Bytes>, CommandError>> read_visible_screenshot(FocusSlot& slot,
                                                                                    const ScreenshotReadContext& rc,
                                                                                    std::int64_t t,
                                                                                    ScreenshotVariant variant) {
  auto held = co_await begin_read(rc);
  if (!held) co_return std::unexpected(held.error());
  auto entries = co_await focus::db::load_screenshot_index_entries(rc.focus->pool, {t});
  if (!entries) co_return std::unexpected(focus::cmd_error_focus_db(entries.error()));
  if (entries->empty()) {
    if (auto filled = co_await backfill_screenshot_index(*rc.focus, {t}, *entries); !filled) {
      co_return std::unexpected(filled.error());
    }
  }
  std::optional<Bytes> bytes;
  const focus::HiddenIntervals hidden(rc.focus->hidden);
  const bool shown = std::ranges::any_of(
      *entries, [&](const ScreenshotIndexEntry& e) { return e.taken_at_ms == t && visible(e, *rc.focus, hidden); });
  if (shown) {
    auto read = co_await on_pool<std::optional<Bytes>>(
        *rc.state->blocking(), "读取截图任务失败: ",
        [state = rc.state, lease = rc.storage, t, thumb = variant == ScreenshotVariant::preview] {
          return find_screenshot_across_roots(*state, lease, t, thumb);
        });
    if (!read) co_return std::unexpected(read.error());
    bytes = std::move(*read);
  }
  if (auto same = co_await recheck_screenshot_read(slot, rc, held->before); !same) co_return std::unexpected(same.error());
  co_return bytes;
}

awaitable<std::expected<std::optional<std::string>, CommandError>> export_screenshot_copy(
    FocusSlot& slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking,
    std::shared_ptr<platform::dialogs::Dialogs> dialogs, std::uint64_t taken_at_ms, std::string default_file_name) {
  using Out = std::expected<std::optional<std::string>, CommandError>;
  auto name = focus::check_default_screenshot_name(default_file_name);
  if (!name) co_return std::unexpected(name.error());
  auto rc = co_await screenshot_read_context(slot, tracking);
  if (!rc) co_return std::unexpected(rc.error());

  static constexpr ui_language::Localized kTitle{"保存截图副本", "Save screenshot copy", "スクリーンショットのコピーを保存"};
  static constexpr ui_language::Localized kFilter{"JPEG 图片", "JPEG image", "JPEG画像"};
  const auto language = ui_language::resolve_ui_language();
  platform::dialogs::SaveFileRequest request{std::string(ui_language::pick(kTitle, language)),
                                             std::string(ui_language::pick(kFilter, language)),
                                             {"jpg", "jpeg"},
                                             *name};
  platform::dialogs::Answer answer;
  try {
    answer = co_await async::run_blocking(*rc->state->blocking(),
                                          [dialogs, request] { return dialogs->save_file(request); });
  } catch (const std::exception&) {
    answer = std::unexpected(std::string("no answer"));
  }
  if (!answer) co_return std::unexpected(fail("dialog_error", "保存截图对话框未能返回结果"));
  auto path = focus::dialog_path(*answer);
  if (!path) co_return std::unexpected(path.error());
  if (!*path) co_return Out(std::nullopt);
  auto target = focus::check_save_path(**path);
  if (!target) co_return std::unexpected(target.error());

  auto bytes = co_await read_visible_screenshot(slot, *rc, as_instant(taken_at_ms), ScreenshotVariant::viewer);
  if (!bytes) co_return std::unexpected(bytes.error());
  if (!*bytes) co_return std::unexpected(fail("screenshot_not_found", "要导出的截图已不存在"));
  std::expected<void, CommandError> written;
  try {
    written = co_await async::run_blocking(*rc->state->blocking(), [target = *target, data = std::move(**bytes)] {
      return focus::write_screenshot_copy(target, data);
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(fail("screenshot_error", std::string("保存截图副本任务失败: ") + e.what()));
  }
  if (!written) co_return std::unexpected(written.error());
  co_return Out(target->string());
}

FocusReply<std::vector<ScreenshotIndexEntry>> focus_list_screenshots(
    std::shared_ptr<FocusSlot> slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking,
    std::uint64_t from_ms, std::uint64_t to_ms) {
  co_return answer(co_await list_visible_screenshots(*slot, tracking, from_ms, to_ms));
}

FocusReply<std::optional<std::string>> focus_get_screenshot(
    std::shared_ptr<FocusSlot> slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking,
    std::uint64_t taken_at_ms, ScreenshotVariant variant) {
  auto rc = co_await screenshot_read_context(*slot, tracking);
  if (!rc) co_return std::unexpected(json::to_value(rc.error()));
  auto bytes = co_await read_visible_screenshot(*slot, *rc, as_instant(taken_at_ms), variant);
  if (!bytes) co_return std::unexpected(json::to_value(bytes.error()));
  if (!*bytes) co_return std::optional<std::string>();
  const std::string_view raw(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
  co_return std::optional<std::string>("data:image/jpeg;base64," + text::encode_base64(raw));
}

FocusReply<std::optional<std::string>> focus_export_screenshot_copy(
    std::shared_ptr<TrackingDesktop> desktop, std::shared_ptr<FocusSlot> slot,
    std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking, std::uint64_t taken_at_ms,
    std::string default_file_name) {
  co_return answer(co_await export_screenshot_copy(*slot, tracking, desktop->dialogs, taken_at_ms, std::move(default_file_name)));
}

}  // namespace sorvane::tracking

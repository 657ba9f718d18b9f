#include "feature/focus/commands/period_totals.hpp"

#include <algorithm>
#include <set>

#include "feature/focus/model/argument_checks.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "feature/records/db/usage_queries.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;

namespace {

json::Value failure(const CommandError& e) { return json::to_value(e); }

// Length of the union of the pieces clipped to [s, e), in whole seconds.
std::uint64_t union_seconds(const std::vector<Interval>& pieces, std::int64_t s, std::int64_t e) {
  if (s < 0 || e < 0) return 0;
  std::vector<Interval> clipped;
  for (const auto& [a, b] : pieces) {
    const std::int64_t cs = std::max(a, s), ce = std::min(b, e);
    if (cs < ce) clipped.emplace_back(cs, ce);
  }
  std::int64_t ms = 0;
  for (const auto& [a, b] : merge_intervals(std::move(clipped))) ms += b - a;
  return static_cast<std::uint64_t>(ms / 1000);
}

}  // namespace

awaitable<std::expected<std::vector<UsageSlice>, CommandError>> load_usage_slices(
    const FocusCommandContext& ctx, const std::optional<std::vector<std::string>>& device_ids, std::int64_t from_ms,
    std::int64_t to_ms) {
  auto from = millis_to_utc_text(from_ms);
  if (!from) co_return std::unexpected(from.error());
  auto to = millis_to_utc_text(to_ms);
  if (!to) co_return std::unexpected(to.error());
  auto rows = co_await records::list_usages_overlapping(ctx.pool, *from, *to);
  if (!rows) co_return std::unexpected(cmd_error_focus_db(rows.error()));
  const HiddenIntervals hidden(ctx.hidden);
  auto devices = optional_device_id_set(device_ids);
  if (!devices) co_return std::unexpected(devices.error());
  std::vector<UsageSlice> out;
  for (const auto& row : *rows) {
    if (row.rejected) continue;
    if (*devices && !(*devices)->contains(row.device_id)) continue;
    auto start = parse_utc_millis(row.started_at);
    if (!start) co_return std::unexpected(start.error());
    auto end = parse_utc_millis(row.ended_at);
    if (!end) co_return std::unexpected(end.error());
    for (const auto& [ps, pe] : subtract_hidden_intervals(hidden, row.bundle_id, *start, *end)) {
      const std::int64_t s = std::max(ps, from_ms), e = std::min(pe, to_ms);
      if (s < e) out.push_back({row.bundle_id, s, e});
    }
  }
  co_return out;
}

awaitable<Reply<PeriodTotals>> focus_get_period_totals(std::shared_ptr<FocusContextSource> slot,
                                                       PeriodTotalsArgs args) {
  auto fail = [](const CommandError& e) { return Reply<PeriodTotals>(std::unexpected(failure(e))); };
  if (auto ok = validate_visual_bucket_windows(args.windows, "day"); !ok) co_return fail(ok.error());
  if (args.focus_bundle_ids.size() > 64) co_return fail(cmd_error_invalid_argument("focus_bundle_ids 数量非法"));
  if (auto checked = optional_device_id_set(args.device_ids); !checked) co_return fail(checked.error());
  auto ctx = co_await slot->held_context();
  if (!ctx) co_return fail(ctx.error());
  const std::set<std::string> focus(args.focus_bundle_ids.begin(), args.focus_bundle_ids.end());
  const std::int64_t first = args.windows.front().start_ms, last = args.windows.back().end_ms;
  auto slices = co_await load_usage_slices(**ctx, args.device_ids, first, last);
  if (!slices) co_return fail(slices.error());
  std::vector<Interval> active, focused;
  for (const auto& s : *slices) {
    if (s.start_ms < 0 || s.end_ms < 0) continue;
    active.emplace_back(s.start_ms, s.end_ms);
    if (focus.contains(s.key)) focused.emplace_back(s.start_ms, s.end_ms);
  }
  PeriodTotals out;
  for (const auto& w : args.windows) {
    out.days.push_back({w.key, union_seconds(active, w.start_ms, w.end_ms), union_seconds(focused, w.start_ms, w.end_ms)});
  }
  out.active_seconds = union_seconds(active, first, last);
  out.focus_seconds = union_seconds(focused, first, last);
  co_return out;
}

awaitable<Reply<std::vector<SpanFocusTotal>>> focus_get_span_focus(std::shared_ptr<FocusContextSource> slot,
                                                                   SpanFocusArgs args) {
  auto fail = [](const CommandError& e) { return Reply<std::vector<SpanFocusTotal>>(std::unexpected(failure(e))); };
  if (args.groups.size() > 100'000) co_return fail(cmd_error_invalid_argument("groups 数量非法"));
  if (args.focus_bundle_ids.size() > 64) co_return fail(cmd_error_invalid_argument("focus_bundle_ids 数量非法"));
  std::size_t spans = 0;
  for (const auto& g : args.groups) spans += g.spans.size();
  if (spans > 200'000) co_return fail(cmd_error_invalid_argument("spans 数量非法"));
  for (const auto& g : args.groups) {
    if (g.key.empty() || g.key.size() > 256) co_return fail(cmd_error_invalid_argument("key 需为 1–256 个 UTF-8 字节"));
    for (const auto& s : g.spans) {
      if (s.start_ms < 0 || s.end_ms < s.start_ms) co_return fail(cmd_error_invalid_argument("span 非法"));
    }
  }
  auto ctx = co_await slot->held_context();
  if (!ctx) co_return fail(ctx.error());
  const std::set<std::string> focus(args.focus_bundle_ids.begin(), args.focus_bundle_ids.end());
  std::vector<SpanFocusTotal> out;
  if (focus.empty()) {
    for (const auto& g : args.groups) out.push_back({g.key, 0});
    co_return out;
  }
  // Load windows: the union of every span, joined across gaps under six hours.
  std::vector<Interval> all;
  for (const auto& g : args.groups)
    for (const auto& s : g.spans) all.emplace_back(s.start_ms, s.end_ms);
  std::vector<Interval> windows;
  for (const auto& iv : merge_intervals(std::move(all))) {
    if (!windows.empty() && iv.first - windows.back().second < 21'600'000) {
      windows.back().second = std::max(windows.back().second, iv.second);
    } else {
      windows.push_back(iv);
    }
  }
  std::vector<Interval> focused;
  for (const auto& [a, b] : windows) {
    auto slices = co_await load_usage_slices(**ctx, std::nullopt, a, b);
    if (!slices) co_return fail(slices.error());
    for (const auto& s : *slices) {
      if (focus.contains(s.key)) focused.emplace_back(s.start_ms, s.end_ms);
    }
  }
  focused = merge_intervals(std::move(focused));
  for (const auto& g : args.groups) {
    std::vector<Interval> mine;
    for (const auto& s : g.spans) mine.emplace_back(s.start_ms, s.end_ms);
    std::int64_t ms = 0;
    for (const auto& [s, e] : merge_intervals(std::move(mine))) {
      auto it = std::upper_bound(focused.begin(), focused.end(), s,
                                 [](std::int64_t t, const Interval& iv) { return t < iv.second; });
      for (; it != focused.end() && it->first < e; ++it) ms += std::min(e, it->second) - std::max(s, it->first);
    }
    out.push_back({g.key, static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0) / 1000)});
  }
  co_return out;
}

}  // namespace sorvane::focus::commands

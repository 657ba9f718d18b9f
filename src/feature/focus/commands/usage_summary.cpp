#include "feature/focus/commands/usage_summary.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "feature/focus/commands/display_names.hpp"
#include "feature/focus/model/argument_checks.hpp"
#include "feature/focus/model/presets.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "feature/records/db/usage_queries.hpp"
#include "feature/records/projection/projection.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

json::Value failure(const CommandError& e) { return json::to_value(e); }

bool date_shape(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

struct Window {
  std::string key;
  std::int64_t start_ms = 0, end_ms = 0;
};

// Milliseconds of one scope of the reply (the whole range or one bucket).
struct Scope {
  std::int64_t total = 0;
  MillisByKey per_device;
  std::map<std::string, MillisByKey> per_app;     // app key -> per device
  std::map<TagKey, MillisByKey> tag_groups;       // tag id -> per app
  void add(const std::string& device, const std::string& app, std::int64_t ms) {
    total += ms;
    add_millis_by_key(per_device, device, ms);
    add_millis_by_key(per_app[app], device, ms);
    add_millis_by_key(tag_groups[std::nullopt], app, ms);
  }
};

bool by_seconds_then_key(std::int64_t sa, const std::string& ka, std::int64_t sb, const std::string& kb) {
  return sa != sb ? sa > sb : ka < kb;
}

std::string display_name_of(const std::map<std::string, std::string>& names, const std::string& key) {
  auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

std::vector<TagGroup> tag_groups_of(const Scope& scope, std::int64_t seconds,
                                    const std::map<std::string, std::string>& names) {
  std::map<TagKey, std::int64_t> totals;
  std::map<TagKey, TagGroup> groups;
  for (const auto& [key, apps] : scope.tag_groups) {
    totals[key] = apps.total;
    groups[key] = TagGroup{std::nullopt, 0, {}};
  }
  auto out = distribute_tag_group_seconds(totals, seconds, std::move(groups));
  std::size_t i = 0;
  for (const auto& [key, apps] : scope.tag_groups) {
    TagGroup& g = out[i++];
    for (const auto& [app, s] : distribute_rounding_seconds(apps.by_key, g.total_seconds)) {
      g.per_app.push_back({app, display_name_of(names, app), s});
    }
    std::sort(g.per_app.begin(), g.per_app.end(), [](const TagGroupApp& a, const TagGroupApp& b) {
      return by_seconds_then_key(a.total_seconds, a.bundle_id, b.total_seconds, b.bundle_id);
    });
  }
  return out;
}

// Union length of the spans clipped to [s, e), in whole seconds.
std::int64_t union_seconds(std::vector<Interval> spans, std::int64_t s, std::int64_t e) {
  if (s < 0 || e < 0) return 0;
  for (auto& [a, b] : spans) {
    a = std::max(a, s);
    b = std::min(b, e);
  }
  std::int64_t ms = 0;
  for (const auto& [a, b] : merge_intervals(std::move(spans))) ms += b - a;
  return ms / 1000;
}

}  // namespace

std::expected<void, CommandError> validate_visual_bucket_windows(const std::vector<VisualBucketWindow>& windows,
                                                                 std::string_view bucket) {
  std::size_t most = 31, key_len = 10;
  std::int64_t longest = 2'995'200'000;
  if (bucket == "month") most = 12, key_len = 7, longest = 34'351'200'000;
  if (bucket == "hour") most = 24, key_len = 13;
  if (windows.empty() || windows.size() > most)
    return std::unexpected(cmd_error_invalid_argument("visual_bucket_windows 数量非法"));
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    if (w.start_ms >= w.end_ms || w.key.size() != key_len || (i > 0 && w.start_ms != windows[i - 1].end_ms))
      return std::unexpected(cmd_error_invalid_argument("visual_bucket_windows 必须连续且非空"));
    SORVANE_TRY(millis_to_utc_text(w.start_ms));
    SORVANE_TRY(millis_to_utc_text(w.end_ms));
  }
  std::int64_t span = 0;
  if (__builtin_sub_overflow(windows.back().end_ms, windows.front().start_ms, &span))
    return std::unexpected(cmd_error_invalid_argument("visual_bucket_windows 范围溢出"));
  if (span > longest) return std::unexpected(cmd_error_invalid_argument("visual_bucket_windows 范围过大"));
  return {};
}

awaitable<Reply<UsageSummary>> focus_get_usage_summary(std::shared_ptr<FocusContextSource> slot,
                                                       UsageSummaryArgs args) {
  auto fail = [](const CommandError& e) { return Reply<UsageSummary>(std::unexpected(failure(e))); };
  if (!date_shape(args.from_date) || !date_shape(args.to_date))
    co_return fail(cmd_error_invalid_argument("from_date/to_date 期望格式 YYYY-MM-DD"));
  if (args.bucket != "day" && args.bucket != "hour" && args.bucket != "month")
    co_return fail(cmd_error_invalid_argument("bucket 期望 'day'、'hour' 或 'month'"));
  if (args.bucket == "month" && !args.visual_bucket_windows)
    co_return fail(cmd_error_invalid_argument("bucket 'month' 需要 visual_bucket_windows"));
  if (args.visual_bucket_windows) {
    if (auto ok = validate_visual_bucket_windows(*args.visual_bucket_windows, args.bucket); !ok) co_return fail(ok.error());
  }
  if (args.focus_bundle_ids.size() > 64) co_return fail(cmd_error_invalid_argument("focus_bundle_ids 数量非法"));
  auto devices = optional_device_id_set(args.device_ids);
  if (!devices) co_return fail(devices.error());
  auto ctx = co_await slot->context();
  if (!ctx) co_return fail(ctx.error());
  const FocusCommandContext& c = **ctx;

  // The range and its buckets.
  std::string from, to;
  if (args.visual_bucket_windows) {
    auto f = millis_to_utc_text(args.visual_bucket_windows->front().start_ms);
    auto t = millis_to_utc_text(args.visual_bucket_windows->back().end_ms);
    if (!f) co_return fail(f.error());
    if (!t) co_return fail(t.error());
    from = *f, to = *t;
  } else {
    auto f = local_date_start_utc_text(args.from_date, args.utc_offset_minutes);
    if (!f) co_return fail(cmd_error_invalid_argument("from_date 非法日期"));
    auto t = local_date_start_utc_text(next_date_text(args.to_date), args.utc_offset_minutes);
    if (!t) co_return fail(cmd_error_invalid_argument("to_date 非法日期"));
    from = *f, to = *t;
  }
  auto from_ms = parse_utc_millis(from);
  if (!from_ms) co_return fail(from_ms.error());
  auto to_ms = parse_utc_millis(to);
  if (!to_ms) co_return fail(to_ms.error());
  auto rows = co_await records::list_usage_rows_in_range(c.pool, from, to);
  if (!rows) co_return fail(cmd_error_focus_db(rows.error()));
  auto names = co_await load_app_display_names(c.pool);
  if (!names) co_return fail(names.error());
  const HiddenIntervals hidden(c.hidden);
  std::vector<Window> windows;
  if (args.visual_bucket_windows) {
    for (const auto& w : *args.visual_bucket_windows) windows.push_back({w.key, w.start_ms, w.end_ms});
  } else {
    auto built = usage_buckets(*from_ms, *to_ms, args.bucket, args.utc_offset_minutes);
    if (!built) co_return fail(built.error());
    for (auto& w : *built) windows.push_back({std::move(w.label), w.start_ms, w.end_ms});
  }
  std::vector<std::int64_t> cuts;
  for (const auto& w : windows) cuts.insert(cuts.end(), {w.start_ms, w.end_ms});

  // Pieces outside hidden time, kept unclipped.
  std::unordered_map<std::string, std::string> app_of_piece;
  std::vector<records::ProjectionSpan> spans;
  spans.reserve(rows->size());
  for (const auto& row : *rows) {
    if (row.local_dirty == 2) continue;
    if (*devices && !(*devices)->contains(row.device_id)) continue;
    auto start = parse_utc_millis(row.started_at);
    if (!start) co_return fail(start.error());
    auto end = parse_utc_millis(row.ended_at);
    if (!end) co_return fail(end.error());
    for (const auto& [ps, pe] : subtract_hidden_intervals(hidden, row.bundle_id, *start, *end)) {
      if (std::max(ps, *from_ms) >= std::min(pe, *to_ms)) continue;
      std::string piece = ps == *start ? row.id : row.id + "@" + std::to_string(ps) + "-" + std::to_string(pe);
      app_of_piece[piece] = row.bundle_id;
      spans.push_back({std::move(piece), row.client_event_id, row.device_id, *start, *end, ps, pe, false});
    }
  }

  Scope all;
  std::map<std::string, Scope> buckets;
  const auto slices = records::project_multidevice_spans(spans, *from_ms, *to_ms, *devices, cuts);
  for (const auto& slice : slices) {
    auto w = std::find_if(windows.begin(), windows.end(), [&](const Window& w) {
      return w.start_ms <= slice.start_ms && slice.start_ms < w.end_ms;
    });
    if (w == windows.end()) co_return fail(cmd_error_invalid_argument("attribution bucket 为空"));
    for (const auto& share : slice.shares) {
      auto app = app_of_piece.find(share.record_id);
      if (share.attributed_ms <= 0 || app == app_of_piece.end()) continue;
      all.add(share.device_id, app->second, share.attributed_ms);
      buckets[w->key].add(share.device_id, app->second, share.attributed_ms);
    }
  }

  // Focus seconds, measured on the pieces before the projection.
  std::set<std::string> focus_set(args.focus_bundle_ids.begin(), args.focus_bundle_ids.end());
  std::vector<Interval> focus_spans;
  for (const auto& s : spans) {
    if (focus_set.contains(app_of_piece[s.record_id])) focus_spans.emplace_back(s.start_ms, s.end_ms);
  }
  std::map<std::string, std::int64_t> focus_by_window;
  for (const auto& w : windows) focus_by_window[w.key] = union_seconds(focus_spans, w.start_ms, w.end_ms);

  UsageSummary out;
  out.from_date = args.from_date;
  out.to_date = args.to_date;
  out.bucket = args.bucket;
  out.tag_projection_state = TagProjectionState::empty;
  out.total_seconds = all.total / 1000;
  out.focus_seconds = windows.empty() ? 0 : union_seconds(focus_spans, windows.front().start_ms, windows.back().end_ms);
  out.per_device = device_seconds_list(all.per_device.by_key, out.total_seconds);
  std::map<std::string, std::int64_t> app_ms;
  for (const auto& [app, acc] : all.per_app) app_ms[app] = acc.total;
  for (const auto& [app, s] : distribute_rounding_seconds(app_ms, out.total_seconds)) {
    const auto* preset = app_category_of(app);
    out.per_app.push_back({app, display_name_of(*names, app), preset ? std::string(preset->category) : "unknown", s,
                           device_seconds_list(all.per_app[app].by_key, s)});
  }
  std::sort(out.per_app.begin(), out.per_app.end(), [](const AppUsageRow& a, const AppUsageRow& b) {
    return by_seconds_then_key(a.total_seconds, a.bundle_id, b.total_seconds, b.bundle_id);
  });
  out.tag_groups = tag_groups_of(all, out.total_seconds, *names);
  std::map<std::string, std::int64_t> bucket_ms;
  for (const auto& [key, scope] : buckets) bucket_ms[key] = scope.total;
  for (const auto& [key, s] : distribute_rounding_seconds(bucket_ms, out.total_seconds)) {
    const Scope& scope = buckets[key];
    UsageBucket point{key, s, focus_by_window[key], device_seconds_list(scope.per_device.by_key, s), {}, {}};
    std::map<std::string, std::int64_t> ms;
    for (const auto& [app, acc] : scope.per_app) ms[app] = acc.total;
    for (const auto& [app, as] : distribute_rounding_seconds(ms, s)) {
      point.per_app.push_back({app, as, device_seconds_list(scope.per_app.at(app).by_key, as)});
    }
    std::sort(point.per_app.begin(), point.per_app.end(), [](const BucketApp& a, const BucketApp& b) {
      return by_seconds_then_key(a.total_seconds, a.bundle_id, b.total_seconds, b.bundle_id);
    });
    point.tag_groups = tag_groups_of(scope, s, *names);
    out.series.push_back(std::move(point));
  }
  co_return out;
}

}  // namespace sorvane::focus::commands

#include "feature/focus/commands/range_reads.hpp"

#include <algorithm>
#include <map>

#include "feature/focus/model/argument_checks.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "feature/records/db/usage_queries.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

json::Value failure(const CommandError& e) { return json::to_value(e); }

// One visible, window-clipped piece of a record.
struct Piece {
  std::int64_t start = 0, end = 0;          // clipped
  std::int64_t raw_start = 0, raw_end = 0;  // before clipping
};

struct RangeRows {
  std::vector<records::UsageSpanRow> rows;
  std::int64_t window_start = 0, window_end = 0;
};

awaitable<std::expected<RangeRows, CommandError>> read_range(const FocusCommandContext& ctx, std::string_view from,
                                                             std::string_view to, std::int32_t offset) {
  auto window = resolve_day_range_window(from, to, offset);
  if (!window) co_return std::unexpected(window.error());
  auto rows = co_await records::list_usages_overlapping(ctx.pool, window->start, window->end);
  if (!rows) co_return std::unexpected(cmd_error_focus_db(rows.error()));
  auto ws = parse_utc_millis(window->start);
  if (!ws) co_return std::unexpected(ws.error());
  auto we = parse_utc_millis(window->end);
  if (!we) co_return std::unexpected(we.error());
  co_return RangeRows{std::move(*rows), *ws, *we};
}

// A stored UTC text as Unix ms: the fixed form read directly, anything else
// (and its error) through the general parser.
std::expected<std::int64_t, CommandError> stored_millis(std::string_view text) {
  if (text.size() == 24 && text[23] == 'Z') {
    auto d = parse_date(text.substr(0, 10));
    if (d && is_valid_date(d->year, d->month, d->day)) {
      if (auto ms = records::parse_utc_ms_text(text)) return *ms;
    }
  }
  return parse_utc_millis(text);
}

// Every local date of [start, end) (end exclusive) inside from..to.
void mark_local_dates_ms(std::int64_t start_ms, std::int64_t end_ms, std::int32_t offset_minutes, std::int64_t from_day,
                         std::int64_t to_day, std::set<Date>& dates) {
  const std::int64_t shift = std::int64_t{offset_minutes} * 60'000;
  const std::int64_t first = records::day_of(start_ms + shift);
  const std::int64_t last = records::day_of(end_ms + shift - 1);
  for (std::int64_t d = std::max(first, from_day); d <= std::min(last, to_day); ++d) dates.insert(date_from_days(d));
}

// The record's pieces outside its application's hidden time, clipped to
// the window; none when a stored time does not parse.
std::expected<std::vector<Piece>, CommandError> visible_pieces(const records::UsageSpanRow& row,
                                                                const HiddenIntervals& hidden, std::int64_t ws,
                                                                std::int64_t we, std::int64_t& start,
                                                                std::int64_t& end) {
  start = SORVANE_TRY(stored_millis(row.started_at));
  end = SORVANE_TRY(stored_millis(row.ended_at));
  std::vector<Piece> out;
  for (const auto& [ps, pe] : subtract_hidden_intervals(hidden, row.bundle_id, start, end)) {
    const std::int64_t s = std::max(ps, ws), e = std::min(pe, we);
    if (s < e) out.push_back({s, e, ps, pe});
  }
  return out;
}

bool selected(const std::optional<std::set<std::string>>& devices, const std::string& device) {
  return !devices || devices->contains(device);
}

}  // namespace

awaitable<Reply<std::vector<FocusBlockDto>>> focus_get_blocks_range(std::shared_ptr<FocusContextSource> slot,
                                                                   DateRangeArgs args) {
  if (auto checked = validate_day_range(args.from_date, args.to_date); !checked)
    co_return std::unexpected(failure(checked.error()));
  auto ctx = co_await slot->held_context();
  if (!ctx) co_return std::unexpected(failure(ctx.error()));
  auto range = co_await read_range(**ctx, args.from_date, args.to_date, args.utc_offset_minutes);
  if (!range) co_return std::unexpected(failure(range.error()));
  const HiddenIntervals hidden((*ctx)->hidden);
  auto devices = optional_device_id_set(args.device_ids);
  if (!devices) co_return std::unexpected(failure(devices.error()));
  std::vector<FocusBlockDto> out;
  for (const auto& row : range->rows) {
    if (!selected(*devices, row.device_id)) continue;
    std::int64_t start = 0, end = 0;
    auto pieces = visible_pieces(row, hidden, range->window_start, range->window_end, start, end);
    if (!pieces) co_return std::unexpected(failure(pieces.error()));
    for (const auto& p : *pieces) {
      auto started = millis_to_utc_text(p.start);
      auto ended = millis_to_utc_text(p.end);
      if (!started) co_return std::unexpected(failure(started.error()));
      if (!ended) co_return std::unexpected(failure(ended.error()));
      std::int64_t seconds = 0;
      if (start < p.end && p.start < end) {
        seconds = records::prorate_seconds(row.duration_ms, start, end, std::min(end, p.end)) -
                  records::prorate_seconds(row.duration_ms, start, end, std::max(start, p.start));
      }
      std::string id = p.raw_start == start
                           ? row.id
                           : row.id + "@" + std::to_string(p.raw_start) + "-" + std::to_string(p.raw_end);
      out.push_back({std::move(id), row.bundle_id, std::move(*started), std::move(*ended), seconds, row.rejected});
    }
  }
  co_return out;
}

// Read from the per-UTC-day roll-ups: a UTC day is 24 hours, so its span of
// a device's use [first, last) touches at most two local days, and each of
// them holds a moment of use exactly when the span reaches into it. A span
// of no length holds only records of no length, which show nothing.
// Applications with hidden time are read as rolled up on days their hidden
// time misses, skipped on days one interval hides whole, and computed from
// the records on the days between.
awaitable<Reply<std::vector<std::string>>> focus_dates_with_data(std::shared_ptr<FocusContextSource> slot,
                                                                DateRangeArgs args) {
  auto days = validate_day_range(args.from_date, args.to_date);
  if (!days) co_return std::unexpected(failure(days.error()));
  auto devices = optional_device_id_set(args.device_ids);
  if (!devices) co_return std::unexpected(failure(devices.error()));
  auto ctx = co_await slot->held_context();
  if (!ctx) co_return std::unexpected(failure(ctx.error()));
  const FocusCommandContext& c = **ctx;
  auto window = resolve_day_range_window(args.from_date, args.to_date, args.utc_offset_minutes);
  if (!window) co_return std::unexpected(failure(window.error()));
  auto ws = parse_utc_millis(window->start);
  if (!ws) co_return std::unexpected(failure(ws.error()));
  auto we = parse_utc_millis(window->end);
  if (!we) co_return std::unexpected(failure(we.error()));
  co_await records::refresh_day_rollups(c.pool, c.clock);
  auto conn = co_await c.pool.acquire();
  if (!conn) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(conn.error())))));
  auto rows = co_await conn->run([&](sdb::Connection& k) {
    return k.query_all<std::string, std::string, std::string, std::int64_t, std::int64_t>(
        "SELECT day, device_id, bundle_id, first_ms, last_ms FROM app_usage_day_devices WHERE day >= ?1 AND day <= ?2",
        records::format_day_text(records::day_of(*ws)), records::format_day_text(records::day_of(*we - 1)));
  });
  if (!rows) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(rows.error())))));
  const HiddenIntervals hidden(c.hidden);
  const std::int64_t from_day = days_from_date(days->first), to_day = days_from_date(days->second);
  std::set<Date> dates;
  auto mark = [&](std::int64_t first, std::int64_t last) {
    if (first < last) mark_local_dates_ms(first, last, args.utc_offset_minutes, from_day, to_day, dates);
  };
  std::map<std::string, std::string, std::less<>> canonical;  // a handful of devices
  auto chosen = [&](const std::string& device) -> std::expected<bool, FocusDbError> {
    auto known = canonical.find(device);
    if (known == canonical.end()) {
      auto uuid = ids::Uuid::parse(device);
      if (!uuid) return std::unexpected(FocusDbError::invalid_uuid(device + ": " + uuid.error()));
      known = canonical.emplace(device, uuid->to_string()).first;
    }
    return selected(*devices, known->second);
  };
  std::set<std::pair<std::string, std::int64_t>> partly_hidden;  // (bundle, UTC day)
  for (const auto& [day_text, device, bundle, first, last] : *rows) {
    auto pick = chosen(device);
    if (!pick) co_return std::unexpected(failure(cmd_error_focus_db(pick.error())));
    auto day = records::parse_day_text(day_text);
    if (!*pick || !day) continue;
    if (const auto* intervals = hidden.find(bundle)) {
      const std::int64_t ds = *day * records::kDayMs, de = ds + records::kDayMs;
      bool touched = false, whole = false;
      for (const auto& [hs, he] : *intervals) {
        if (hs < de && he > ds) {
          touched = true;
          whole = whole || (hs <= ds && he >= de);
        }
      }
      if (whole) continue;
      if (touched) {
        partly_hidden.emplace(bundle, *day);
        continue;
      }
    }
    mark(first, last);
  }
  for (const auto& [bundle, day] : partly_hidden) {
    auto live = co_await records::compute_day_rollup_live(c.pool, hidden, bundle, day);
    if (!live) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(live.error())))));
    for (const auto& [device, span] : live->devices) {
      auto pick = chosen(device);
      if (!pick) co_return std::unexpected(failure(cmd_error_focus_db(pick.error())));
      if (*pick) mark(span.first, span.second);
    }
  }
  std::vector<std::string> out;
  for (const auto& d : dates) out.push_back(format_date(d));
  co_return out;
}

awaitable<Reply<std::vector<RecordDevice>>> focus_list_record_devices(std::shared_ptr<FocusContextSource> slot) {
  auto ctx = co_await slot->context();
  if (!ctx) co_return std::unexpected(failure(ctx.error()));
  const FocusCommandContext& c = **ctx;
  const HiddenIntervals hidden(c.hidden);
  co_await records::refresh_day_rollups(c.pool, c.clock);
  auto conn = co_await c.pool.acquire();
  if (!conn) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(conn.error())))));
  using Row = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;
  auto rows = co_await conn->run([](sdb::Connection& k) {
    return k.query_all<std::string, std::string, std::int64_t, std::int64_t>(
        "SELECT device_id, bundle_id, MIN(first_ms), MAX(last_ms) FROM app_usage_day_devices GROUP BY device_id, "
        "bundle_id");
  });
  if (!rows) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(rows.error())))));
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> extents;
  auto merge = [&](const std::string& device, std::int64_t first, std::int64_t last) {
    auto [it, fresh] = extents.try_emplace(device, first, last);
    if (!fresh) it->second = {std::min(it->second.first, first), std::max(it->second.second, last)};
  };
  std::set<std::string> hidden_apps;
  for (const Row& r : *rows) {
    const auto& [device, bundle, first, last] = r;
    if (hidden.find(bundle)) {
      hidden_apps.insert(bundle);
    } else {
      merge(device, first, last);
    }
  }
  for (const auto& bundle : hidden_apps) {
    auto days = co_await conn->run([&bundle](sdb::Connection& k) {
      return k.query_all<std::string, std::string, std::int64_t, std::int64_t>(
          "SELECT day, device_id, first_ms, last_ms FROM app_usage_day_devices WHERE bundle_id = ?1", bundle);
    });
    if (!days) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(days.error())))));
    const auto& intervals = *hidden.find(bundle);
    std::set<std::int64_t> recompute;
    for (const auto& [day_text, device, first, last] : *days) {
      auto day = records::parse_day_text(day_text);
      if (!day) continue;
      const std::int64_t ds = *day * records::kDayMs, de = ds + records::kDayMs;
      auto it = std::find_if(intervals.begin(), intervals.end(), [ds](const Interval& iv) { return iv.second > ds; });
      if (it == intervals.end() || it->first >= de) {
        merge(device, first, last);
      } else if (!(it->first <= ds && it->second >= de)) {
        recompute.insert(*day);
      }
    }
    for (auto day : recompute) {
      auto live = co_await records::compute_day_rollup_live(c.pool, hidden, bundle, day);
      if (!live) co_return std::unexpected(failure(cmd_error_focus_db(FocusDbError(std::move(live.error())))));
      for (const auto& [device, span] : live->devices) merge(device, span.first, span.second);
    }
  }
  std::vector<RecordDeviceRow> list;
  for (const auto& [device, span] : extents) {
    list.push_back({device, records::format_utc_ms_text(span.first), records::format_utc_ms_text(span.second)});
  }
  co_return record_devices_in_order(list, c.device_id);
}

}  // namespace sorvane::focus::commands

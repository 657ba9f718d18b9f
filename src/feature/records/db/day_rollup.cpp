#include "feature/records/db/day_rollup.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <tuple>

#include "feature/focus/model/calendar.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::records {
namespace {

namespace sdb = sorvane::db;
using boost::asio::awaitable;

constexpr std::string_view kTarget = "sorvane_client_lib::feature::records::db::day_rollup";
constexpr std::size_t kRowsPerInsert = 150;

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
unsigned number(std::string_view s) {
  unsigned n = 0;
  for (char c : s) n = n * 10 + unsigned(c - '0');
  return n;
}

// A row's start and counted end: an end before the start counts as the
// start, one more than 48 h after it as start + 48 h.
std::optional<std::pair<std::int64_t, std::int64_t>> prepare(const RollupUsageRow& row) {
  auto start = parse_utc_ms_text(row.started_at);
  auto end = parse_utc_ms_text(row.ended_at);
  if (!start || !end) return std::nullopt;
  return std::pair{*start, std::clamp(*end, *start, *start + kMaxRecordSpanMs)};
}

using AppKey = std::pair<std::int64_t, std::string>;
using DeviceKey = std::tuple<std::string, std::string, std::int64_t>;
using AppAcc = std::map<AppKey, std::vector<focus::Interval>>;
using DeviceAcc = std::map<DeviceKey, std::pair<std::int64_t, std::int64_t>>;

void widen(std::pair<std::int64_t, std::int64_t>& slot, std::int64_t s, std::int64_t e) {
  slot.first = std::min(slot.first, s);
  slot.second = std::max(slot.second, e);
}

void accumulate_usage_row(AppAcc& apps, DeviceAcc& devices, const RollupUsageRow& row, std::int64_t start,
                          std::int64_t end, std::int64_t run_first, std::int64_t run_last) {
  const std::int64_t last_instant = end > start ? end - 1 : start;
  const std::int64_t from = std::max(day_of(start), run_first);
  const std::int64_t to = std::min(day_of(last_instant), run_last);
  for (std::int64_t d = from; d <= to; ++d) {
    const std::int64_t seg_start = std::max(start, d * kDayMs);
    const std::int64_t seg_end = std::max(seg_start, std::min((d + 1) * kDayMs, end));
    if (!row.rejected) {
      auto& list = apps[{d, row.bundle_id}];
      if (seg_start < seg_end) list.emplace_back(seg_start, seg_end);
    }
    auto [it, fresh] = devices.try_emplace({row.device_id, row.bundle_id, d}, seg_start, seg_end);
    if (!fresh) widen(it->second, seg_start, seg_end);
  }
}

std::string values_clause(std::size_t rows, std::size_t per_row) {
  std::string group = "(";
  for (std::size_t i = 0; i < per_row; ++i) group += i ? ", ?" : "?";
  group += ")";
  std::string out = "VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) out += ", ";
    out += group;
  }
  return out;
}

sdb::Result<void> write_apps(sdb::Connection& c, const AppAcc& apps) {
  std::vector<std::tuple<std::string, std::string, std::int64_t>> rows;
  for (const auto& [key, list] : apps) rows.emplace_back(format_day_text(key.first), key.second, union_length(list));
  for (std::size_t at = 0; at < rows.size(); at += kRowsPerInsert) {
    const std::size_t n = std::min(kRowsPerInsert, rows.size() - at);
    auto stmt = SORVANE_TRY(c.prepare("INSERT INTO app_usage_day_apps (day, bundle_id, union_ms) " +
                                      values_clause(n, 3)));
    int p = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      stmt.bind(++p, std::get<0>(rows[i])).bind(++p, std::get<1>(rows[i])).bind(++p, std::get<2>(rows[i]));
    }
    SORVANE_TRY(stmt.exec());
  }
  return {};
}

sdb::Result<void> write_devices(sdb::Connection& c, const DeviceAcc& devices) {
  std::vector<std::pair<const DeviceKey*, std::pair<std::int64_t, std::int64_t>>> rows;
  for (const auto& [key, span] : devices) rows.emplace_back(&key, span);
  for (std::size_t at = 0; at < rows.size(); at += kRowsPerInsert) {
    const std::size_t n = std::min(kRowsPerInsert, rows.size() - at);
    auto stmt = SORVANE_TRY(c.prepare(
        "INSERT INTO app_usage_day_devices (day, device_id, bundle_id, first_ms, last_ms) " + values_clause(n, 5)));
    int p = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      const auto& [device, bundle, day] = *rows[i].first;
      stmt.bind(++p, format_day_text(day)).bind(++p, device).bind(++p, bundle);
      stmt.bind(++p, rows[i].second.first).bind(++p, rows[i].second.second);
    }
    SORVANE_TRY(stmt.exec());
  }
  return {};
}

sdb::Result<void> rebuild_run(sdb::Connection& c, std::int64_t first, std::int64_t last) {
  auto rows = SORVANE_TRY(fetch_rollup_usage_rows(c, first, last, std::nullopt));
  AppAcc apps;
  DeviceAcc devices;
  for (const auto& row : rows) {
    if (auto span = prepare(row)) accumulate_usage_row(apps, devices, row, span->first, span->second, first, last);
  }
  for (std::string_view table : {"app_usage_day_apps", "app_usage_day_devices"}) {
    SORVANE_TRY(c.exec("DELETE FROM " + std::string(table) + " WHERE day >= ?1 AND day <= ?2", format_day_text(first),
                       format_day_text(last)));
  }
  SORVANE_TRY(write_apps(c, apps));
  return write_devices(c, devices);
}

// One pass under the write lock; gives the number of days it found queued
// (0: nothing to rebuild, committed without writes).
sdb::Result<std::size_t> refresh_pass(sdb::Connection& c, std::int64_t today) {
  auto tx = SORVANE_TRY(c.begin(sdb::TxMode::immediate));
  auto ranges = SORVANE_TRY(c.query_all<std::string, std::string>("SELECT from_day, to_day FROM app_usage_day_dirty"));
  std::set<std::int64_t> days;
  for (const auto& [from_text, to_text] : ranges) {
    auto from = parse_day_text(from_text);
    auto to = parse_day_text(to_text);
    if (!from || !to) continue;
    const std::int64_t lo = std::max(*from, kFirstRebuiltDay);
    const std::int64_t hi = std::min(std::max(*from, *to), std::max(today, *from) + 2);
    for (std::int64_t d = lo; d <= hi; ++d) days.insert(d);
  }
  if (days.empty()) {
    SORVANE_TRY(tx.commit());
    return std::size_t{0};
  }
  std::vector<std::int64_t> taken, left;
  for (auto d : days) (taken.size() < std::size_t(kDaysPerPass) ? taken : left).push_back(d);
  for (const auto& [first, last] : group_day_runs(taken)) SORVANE_TRY(rebuild_run(c, first, last));
  SORVANE_TRY(c.exec("DELETE FROM app_usage_day_dirty"));
  for (const auto& [first, last] : group_day_runs(left)) {
    SORVANE_TRY(c.exec("INSERT OR IGNORE INTO app_usage_day_dirty (from_day, to_day) VALUES (?1, ?2)",
                       format_day_text(first), format_day_text(last)));
  }
  SORVANE_TRY(tx.commit());
  return days.size();
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::optional<std::int64_t> parse_day_text(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (!digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2))) return std::nullopt;
  const unsigned month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return days_from_civil(number(t.substr(0, 4)), month, day);
}

std::string format_day_text(std::int64_t day) {
  const focus::Date d = focus::date_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year), unsigned(d.month), unsigned(d.day));
  return buf;
}

std::optional<std::int64_t> parse_utc_ms_text(std::string_view t) {
  if (t.size() == 24 && t[10] == 'T' && t[13] == ':' && t[16] == ':' && t[19] == '.' && t[23] == 'Z' &&
      digits(t.substr(11, 2)) && digits(t.substr(14, 2)) && digits(t.substr(17, 2)) && digits(t.substr(20, 3))) {
    if (auto day = parse_day_text(t.substr(0, 10))) {
      const unsigned h = number(t.substr(11, 2)), m = number(t.substr(14, 2)), s = number(t.substr(17, 2));
      if (h <= 23 && m <= 59 && s <= 59)
        return *day * kDayMs + h * 3'600'000LL + m * 60'000LL + s * 1'000LL + number(t.substr(20, 3));
    }
  }
  auto parsed = focus::parse_rfc3339(t);
  if (!parsed) return std::nullopt;
  return parsed->millis();
}

std::string format_utc_ms_text(std::int64_t ms) {
  const std::int64_t day = day_of(ms);
  const std::int64_t in_day = ms - day * kDayMs;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d.%03dZ", format_day_text(day).c_str(), int(in_day / 3'600'000),
                int(in_day / 60'000 % 60), int(in_day / 1000 % 60), int(in_day % 1000));
  return buf;
}

std::vector<std::pair<std::int64_t, std::int64_t>> group_day_runs(const std::vector<std::int64_t>& days) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (auto d : days) {
    if (!runs.empty() && runs.back().second + 1 == d) {
      runs.back().second = d;
    } else {
      runs.emplace_back(d, d);
    }
  }
  return runs;
}

std::int64_t union_length(std::vector<focus::Interval> intervals) {
  if (intervals.empty()) return 0;
  std::sort(intervals.begin(), intervals.end());
  std::int64_t total = 0;
  auto current = intervals.front();
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto& [s, e] = intervals[i];
    if (s > current.second) {
      total += current.second - current.first;
      current = intervals[i];
    } else {
      current.second = std::max(current.second, e);
    }
  }
  return total + (current.second - current.first);
}

sdb::Result<std::vector<RollupUsageRow>> fetch_rollup_usage_rows(sdb::Connection& conn, std::int64_t first_day,
                                                                  std::int64_t last_day,
                                                                  std::optional<std::string_view> bundle_id) {
  auto rows = SORVANE_TRY(conn.query_all<std::string, std::string, std::string, std::string, std::int64_t>(
      "SELECT bundle_id, device_id, started_at, ended_at, local_dirty FROM app_usages WHERE started_at >= ?1 AND "
      "started_at < ?2 AND (?3 IS NULL OR bundle_id = ?3)",
      format_utc_ms_text(first_day * kDayMs - kMaxRecordSpanMs), format_utc_ms_text((last_day + 1) * kDayMs),
      bundle_id ? std::optional<std::string>(std::string(*bundle_id)) : std::nullopt));
  std::vector<RollupUsageRow> out;
  out.reserve(rows.size());
  for (auto& [bundle, device, started, ended, dirty] : rows) {
    out.push_back({std::move(bundle), std::move(device), std::move(started), std::move(ended), dirty == 2});
  }
  return out;
}

awaitable<void> refresh_day_rollups(const sdb::Pool& pool, std::shared_ptr<async::Clock> clock) {
  std::optional<std::int64_t> budget;
  while (true) {
    const auto wall = clock ? clock->wall_now() : std::chrono::system_clock::now();
    const std::int64_t today =
        day_of(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
    sdb::Result<std::size_t> found = std::size_t{0};
    if (auto conn = co_await pool.acquire(); conn) {
      found = co_await conn->run([today](sdb::Connection& c) { return refresh_pass(c, today); });
    } else {
      found = std::unexpected(std::move(conn.error()));
    }
    if (!found) {
      SLOG_WARN(kTarget, "usage day rollup refresh failed; reading the previous rollup",
                {"error", found.error().to_string()});
      co_return;
    }
    if (*found == 0) co_return;
    if (!budget) budget = std::int64_t(*found) / kDaysPerPass + 2;
    if (--*budget <= 0) co_return;
  }
}

awaitable<sdb::Result<DayLiveRollup>> compute_day_rollup_live(const sdb::Pool& pool,
                                                               const focus::HiddenIntervals& hidden,
                                                               std::string bundle_id, std::int64_t day) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(conn.error());
  auto rows = co_await conn->run(
      [&bundle_id, day](sdb::Connection& c) { return fetch_rollup_usage_rows(c, day, day, bundle_id); });
  if (!rows) co_return std::unexpected(rows.error());
  const std::int64_t day_start = day * kDayMs, day_end = day_start + kDayMs;
  const auto* app_hidden = hidden.find(bundle_id);
  auto is_hidden_at = [&](std::int64_t t) {
    if (!app_hidden) return false;
    return std::any_of(app_hidden->begin(), app_hidden->end(),
                       [t](const focus::Interval& iv) { return iv.first <= t && t < iv.second; });
  };
  DayLiveRollup out;
  std::vector<focus::Interval> counted;
  auto take = [&](const std::string& device, std::int64_t s, std::int64_t e) {
    auto [it, fresh] = out.devices.try_emplace(device, s, e);
    if (!fresh) widen(it->second, s, e);
  };
  for (const auto& row : *rows) {
    auto span = prepare(row);
    if (!span) continue;
    const auto [start, end] = *span;
    if (end == start && day_of(start) == day && !is_hidden_at(start)) take(row.device_id, start, start);
    for (const auto& [ps, pe] : focus::subtract_hidden_intervals(hidden, bundle_id, start, end)) {
      const std::int64_t s = std::max(ps, day_start), e = std::min(pe, day_end);
      if (e <= s) continue;
      if (!row.rejected) counted.emplace_back(s, e);
      take(row.device_id, s, e);
    }
  }
  out.union_ms = union_length(std::move(counted));
  co_return out;
}

}  // namespace sorvane::records

#include "app/assembly/day_seed.hpp"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <vector>

#include "kernel/db/connection.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono;

namespace {

constexpr std::string_view kSeedQuery =
    "SELECT u.bundle_id AS bundle_id, COALESCE(p.display_name, m.display_name, u.bundle_id) AS display_name, "
    "u.started_at AS started_at, u.ended_at AS ended_at FROM app_usages u LEFT JOIN app_meta m ON m.bundle_id = "
    "u.bundle_id LEFT JOIN app_local_profile p ON p.bundle_id = u.bundle_id WHERE u.device_id = ?4 AND u.started_at "
    ">= ?3 AND u.started_at < ?2 AND u.ended_at > ?1 AND u.local_dirty != 2";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }); }

template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string day_text(date::sys_days d) { return date::format("%Y-%m-%d", d); }

}  // namespace

std::uint8_t parse_day_start_hour(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!digits(text)) return 0;
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return 0;
  }
  return value > 23 ? 0 : static_cast<std::uint8_t>(value);
}

asio::awaitable<std::uint8_t> read_day_start_hour(const db::Pool& pool) {
  auto row = co_await pool.run([](db::Connection& c) {
    return c.query_one<std::string>("SELECT value FROM meta WHERE key = ?1", std::string_view("visual_day_start_hour"));
  });
  if (!row || !*row) co_return 0;
  co_return parse_day_start_hour(**row);
}

BusinessDayWindow business_day_window(UtcNanos now, std::int32_t utc_offset_minutes, std::uint8_t day_start_hour) {
  const auto hour = hours(std::min<int>(day_start_hour, 23));
  const minutes offset(utc_offset_minutes);
  const date::sys_days date = date::floor<date::days>(now + offset - hour);
  auto start_of = [&](date::sys_days d) {
    return date::format("%Y-%m-%dT%H:%M:%S.000Z", floor<seconds>(sys_seconds(d) + hour - offset));
  };
  return {day_text(date), start_of(date), start_of(date + date::days(1))};
}

std::string format_utc_millis(UtcNanos t) { return date::format("%Y-%m-%dT%H:%M:%SZ", floor<milliseconds>(t)); }

std::expected<UtcNanos, std::string> parse_utc_timestamp(std::string_view text) {
  auto fail = [text] { return std::unexpected("not an RFC 3339 time: " + std::string(text)); };
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return fail();
  }
  auto y = number<int>(text.substr(0, 4));
  auto mo = number<unsigned>(text.substr(5, 2));
  auto d = number<unsigned>(text.substr(8, 2));
  auto h = number<int>(text.substr(11, 2));
  auto mi = number<int>(text.substr(14, 2));
  auto s = number<int>(text.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return fail();
  const date::year_month_day ymd{date::year(*y), date::month(*mo), date::day(*d)};
  if (!ymd.ok()) return fail();
  std::string_view rest = text.substr(19);
  nanoseconds fraction{0};
  if (rest.starts_with('.')) {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    std::string_view frac = rest.substr(1, n - 1);
    if (frac.empty()) return fail();
    std::int64_t ns = 0;
    for (std::size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    fraction = nanoseconds(ns);
    rest.remove_prefix(n);
  }
  minutes offset{0};
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    auto oh = number<int>(rest.substr(1, 2));
    auto om = number<int>(rest.substr(4, 2));
    if (!oh || !om || *oh > 23 || *om > 59) return fail();
    offset = minutes((*oh) * 60 + *om) * (rest[0] == '-' ? -1 : 1);
  } else {
    return fail();
  }
  return UtcNanos(date::sys_days(ymd).time_since_epoch() + hours(*h) + minutes(*mi) + seconds(*s) + fraction - offset);
}

asio::awaitable<DaySeed> load_floating_day_seed(const db::Pool& pool, const BusinessDayWindow& window,
                                                const std::string& device_id) {
  auto failed = [](const std::string& error) {
    SLOG_WARN(kSeedTarget, "focus:tick 日累计种子查询失败，空基线启动", {"error", error});
    return DaySeed{};
  };
  auto start = parse_utc_timestamp(window.start);
  auto end = parse_utc_timestamp(window.end);
  if (!start) co_return failed(start.error());
  if (!end) co_return failed(end.error());
  if (floor<seconds>(*end) <= floor<seconds>(*start)) co_return failed("floating day range must be positive");
  const std::string lookback = format_utc_millis(*start - seconds(86400));

  auto rows = co_await pool.run([&](db::Connection& c) {
    return c.query_all<std::string, std::string, std::string, std::string>(kSeedQuery, window.start, window.end,
                                                                           lookback, device_id);
  });
  if (!rows) co_return failed(rows.error().to_string());

  DaySeed totals;
  std::uint64_t invalid = 0;
  for (auto& [bundle, name, started_text, ended_text] : *rows) {
    auto started = parse_utc_timestamp(started_text);
    auto ended = parse_utc_timestamp(ended_text);
    if (!started || !ended || *ended < *started || *ended - *started > seconds(86400)) {
      invalid = saturating_add(invalid, 1);
      continue;
    }
    const auto clipped = std::min(*ended, *end) - std::max(*started, *start);
    if (clipped < nanoseconds(0)) {
      invalid = saturating_add(invalid, 1);
      continue;
    }
    if (clipped == nanoseconds(0)) continue;
    const auto ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(clipped).count());
    auto [it, fresh] = totals.try_emplace(bundle, DaySeedEntry{name, 0});
    it->second.total_ms = saturating_add(it->second.total_ms, ms);
  }
  if (invalid > 0) SLOG_WARN(kSeedTarget, "focus floating seed skipped invalid timestamp rows", {"invalid_rows", invalid});
  co_return totals;
}

}  // namespace sorvane::assembly

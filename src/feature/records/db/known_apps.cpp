#include "feature/records/db/known_apps.hpp"

#include <algorithm>
#include <map>

#include "feature/records/db/day_rollup.hpp"

namespace sorvane::records {
namespace {

namespace sdb = sorvane::db;
using boost::asio::awaitable;
using Out = std::expected<std::vector<KnownApp>, focus::FocusDbError>;

// The text is fixed, runs of blanks included.
constexpr std::string_view kKnownAppsSql =
    "SELECT k.bundle_id AS bundle_id,             COALESCE(               NULLIF(TRIM(p.display_name), ''),        "
    "       NULLIF(TRIM(m.display_name), ''),               k.bundle_id             ) AS display_name,             "
    "CASE WHEN length(p.icon_data_url) <= 131072 THEN p.icon_data_url END AS cached_icon,             p.bundle_id IS "
    "NOT NULL AS installed      FROM (SELECT bundle_id FROM app_meta UNION SELECT bundle_id FROM app_local_profile) k "
    "     LEFT JOIN app_local_profile p ON p.bundle_id = k.bundle_id      LEFT JOIN app_meta m ON m.bundle_id = "
    "k.bundle_id";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

awaitable<Out> query_known_apps(const sdb::Pool& pool, const focus::HiddenIntervals& hidden,
                                std::shared_ptr<async::Clock> clock) {
  co_await refresh_day_rollups(pool, clock);
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(focus::FocusDbError(std::move(conn.error())));
  auto sums = co_await conn->run([](sdb::Connection& c) {
    return c.query_all<std::string, std::int64_t>(
        "SELECT bundle_id, SUM(union_ms) FROM app_usage_day_apps GROUP BY bundle_id");
  });
  if (!sums) co_return std::unexpected(focus::FocusDbError(std::move(sums.error())));
  std::map<std::string, std::int64_t> totals;
  for (const auto& [bundle, sum] : *sums) {
    const auto* intervals = hidden.find(bundle);
    if (!intervals) {
      totals[bundle] = sum;
      continue;
    }
    auto days = co_await conn->run([&bundle](sdb::Connection& c) {
      return c.query_all<std::string, std::int64_t>("SELECT day, union_ms FROM app_usage_day_apps WHERE bundle_id = ?1",
                                                    bundle);
    });
    if (!days) co_return std::unexpected(focus::FocusDbError(std::move(days.error())));
    std::int64_t total = 0;
    for (const auto& [day_text, union_ms] : *days) {
      auto day = parse_day_text(day_text);
      if (!day) continue;
      const std::int64_t ds = *day * kDayMs, de = ds + kDayMs;
      auto it = std::find_if(intervals->begin(), intervals->end(),
                             [ds](const focus::Interval& iv) { return iv.second > ds; });
      if (it == intervals->end() || it->first >= de) {
        total += union_ms;
      } else if (it->second < de || it->first > ds) {
        auto live = co_await compute_day_rollup_live(pool, hidden, bundle, *day);
        if (!live) co_return std::unexpected(focus::FocusDbError(std::move(live.error())));
        total += live->union_ms;
      }
    }
    totals[bundle] = total;
  }
  auto rows = co_await conn->run([](sdb::Connection& c) {
    return c.query_all<std::string, std::string, std::optional<std::string>, std::int64_t>(kKnownAppsSql);
  });
  if (!rows) co_return std::unexpected(focus::FocusDbError(std::move(rows.error())));
  std::vector<KnownApp> out;
  for (auto& [bundle, name, icon, installed] : *rows) {
    auto total = totals.find(bundle);
    if (total == totals.end() && !installed) continue;
    const std::int64_t seconds = total == totals.end() ? 0 : total->second / 1000;
    if (total != totals.end()) totals.erase(total);
    out.push_back({std::move(bundle), std::move(name), seconds, std::move(icon)});
  }
  for (const auto& [bundle, ms] : totals) out.push_back({bundle, bundle, ms / 1000, std::nullopt});
  co_return out;
}

awaitable<Out> list_known_apps(const sdb::Pool& pool, std::shared_ptr<async::Clock> clock) {
  auto apps = co_await query_known_apps(pool, focus::HiddenIntervals{}, std::move(clock));
  if (!apps) co_return apps;
  std::stable_sort(apps->begin(), apps->end(), [](const KnownApp& a, const KnownApp& b) {
    if ((a.total_seconds > 0) != (b.total_seconds > 0)) return a.total_seconds > 0;
    if (a.total_seconds != b.total_seconds) return a.total_seconds > b.total_seconds;
    if (auto an = lower(a.display_name), bn = lower(b.display_name); an != bn) return an < bn;
    return lower(a.bundle_id) < lower(b.bundle_id);
  });
  co_return apps;
}

}  // namespace sorvane::records

#include "feature/records/db/usage_queries.hpp"

#include <algorithm>

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::records {

namespace sdb = sorvane::db;
using boost::asio::awaitable;

namespace {

// Already lower-case hyphenated: kept as stored, without a parse.
bool canonical_uuid_text(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> overlap_lookback_start(std::string_view text) {
  auto parsed = focus::parse_rfc3339(text);
  if (!parsed) return std::unexpected("parse `" + std::string(text) + "`: " + parsed.error());
  focus::UtcInstant back = *parsed;
  back.seconds -= 86'400;
  auto formatted = focus::format_utc(back);
  if (!formatted) return std::unexpected("parse `" + std::string(text) + "`: input is out of range");
  return *formatted;
}

awaitable<std::expected<std::vector<UsageSpanRow>, focus::FocusDbError>> list_usages_overlapping(const sdb::Pool& pool,
                                                                                                  std::string start,
                                                                                                  std::string end) {
  using Out = std::expected<std::vector<UsageSpanRow>, focus::FocusDbError>;
  auto lookback = overlap_lookback_start(start);
  if (!lookback) co_return std::unexpected(focus::FocusDbError::time(lookback.error()));
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(focus::FocusDbError(std::move(conn.error())));
  auto rows = co_await conn->run([&](sdb::Connection& c) {
    return c.query_all<std::string, std::string, std::string, std::string, std::string, std::int64_t, std::int64_t>(
        "SELECT id, device_id, bundle_id, started_at, ended_at, COALESCE(duration_ms, duration_seconds * 1000) AS "
        "duration_ms, local_dirty FROM app_usages WHERE started_at >= ?3 AND started_at < ?2 AND ended_at > ?1 ORDER "
        "BY started_at ASC",
        start, end, *lookback);
  });
  if (!rows) co_return std::unexpected(focus::FocusDbError(std::move(rows.error())));
  std::vector<UsageSpanRow> out;
  out.reserve(rows->size());
  for (auto& [id, device, bundle, started, ended, duration, dirty] : *rows) {
    if (canonical_uuid_text(device)) {
      out.push_back({std::move(id), std::move(device), std::move(bundle), std::move(started), std::move(ended),
                     duration, dirty == 2});
      continue;
    }
    auto uuid = ids::Uuid::parse(device);
    if (!uuid) co_return Out(std::unexpected(focus::FocusDbError::invalid_uuid(device + ": " + uuid.error())));
    out.push_back({std::move(id), uuid->to_string(), std::move(bundle), std::move(started), std::move(ended), duration,
                   dirty == 2});
  }
  co_return out;
}

awaitable<std::expected<std::vector<UsageRangeRow>, focus::FocusDbError>> list_usage_rows_in_range(
    const sdb::Pool& pool, std::string start, std::string end) {
  using Out = std::expected<std::vector<UsageRangeRow>, focus::FocusDbError>;
  auto lookback = overlap_lookback_start(start);
  if (!lookback) co_return std::unexpected(focus::FocusDbError::time(lookback.error()));
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(focus::FocusDbError(std::move(conn.error())));
  auto rows = co_await conn->run([&](sdb::Connection& c) -> sdb::Result<std::vector<UsageRangeRow>> {
    auto stmt = SORVANE_TRY(c.prepare(
        "SELECT id, client_event_id, device_id, bundle_id, started_at, ended_at, COALESCE(duration_ms, "
        "duration_seconds * 1000) AS duration_ms, window_title_ciphertext, window_title_nonce, "
        "document_name_ciphertext, document_name_nonce, dek_version, created_at, local_dirty, reject_reason FROM "
        "app_usages WHERE started_at >= ?3 AND started_at < ?2 AND ended_at > ?1 ORDER BY started_at ASC, id ASC"));
    stmt.bind_all(start, end, *lookback);
    std::vector<UsageRangeRow> out;
    while (SORVANE_TRY(stmt.step())) {
      UsageRangeRow r;
      r.id = SORVANE_TRY(stmt.get<std::string>(0));
      r.client_event_id = SORVANE_TRY(stmt.get<std::string>(1));
      r.device_id = SORVANE_TRY(stmt.get<std::string>(2));
      r.bundle_id = SORVANE_TRY(stmt.get<std::string>(3));
      r.started_at = SORVANE_TRY(stmt.get<std::string>(4));
      r.ended_at = SORVANE_TRY(stmt.get<std::string>(5));
      r.duration_ms = SORVANE_TRY(stmt.get<std::int64_t>(6));
      r.window_title_ciphertext = SORVANE_TRY(stmt.get<sdb::Blob>(7));
      r.window_title_nonce = SORVANE_TRY(stmt.get<sdb::Blob>(8));
      r.document_name_ciphertext = SORVANE_TRY(stmt.get<sdb::Blob>(9));
      r.document_name_nonce = SORVANE_TRY(stmt.get<sdb::Blob>(10));
      r.dek_version = SORVANE_TRY(stmt.get<std::int64_t>(11));
      r.created_at = SORVANE_TRY(stmt.get<std::string>(12));
      r.local_dirty = SORVANE_TRY(stmt.get<std::int64_t>(13));
      if (r.local_dirty == 2) r.reject_reason = SORVANE_TRY(stmt.get<std::optional<std::string>>(14));
      out.push_back(std::move(r));
    }
    return out;
  });
  if (!rows) co_return std::unexpected(focus::FocusDbError(std::move(rows.error())));
  for (auto& r : *rows) {
    for (std::string* text : {&r.client_event_id, &r.device_id}) {
      if (canonical_uuid_text(*text)) continue;
      auto uuid = ids::Uuid::parse(*text);
      if (!uuid) co_return Out(std::unexpected(focus::FocusDbError::invalid_uuid(*text + ": " + uuid.error())));
      *text = uuid->to_string();
    }
  }
  co_return std::move(*rows);
}

awaitable<FloatingDaySeed> load_floating_day_seed(const sdb::Pool& pool, std::string start, std::string end,
                                                  std::string device_id) {
  constexpr std::string_view kTarget = "sorvane_client_lib::feature::records::db::usage_queries";
  auto failed = [&](const std::string& why) {
    SLOG_WARN(kTarget, "focus:tick 日累计种子查询失败，空基线启动", {"error", why});
    return FloatingDaySeed{};
  };
  auto s = focus::parse_rfc3339(start);
  if (!s) co_return failed("parse `" + start + "`: " + s.error());
  auto e = focus::parse_rfc3339(end);
  if (!e) co_return failed("parse `" + end + "`: " + e.error());
  if (!(*s < *e)) co_return failed("floating day range must be positive");
  auto lookback = overlap_lookback_start(start);
  if (!lookback) co_return failed("floating day lookback is out of range");
  auto conn = co_await pool.acquire();
  if (!conn) co_return failed(conn.error().to_string());
  auto rows = co_await conn->run([&](sdb::Connection& c) {
    return c.query_all<std::string, std::string, std::string, std::string>(
        "SELECT u.bundle_id AS bundle_id, COALESCE(p.display_name, m.display_name, u.bundle_id) AS display_name, "
        "u.started_at AS started_at, u.ended_at AS ended_at FROM app_usages u LEFT JOIN app_meta m ON m.bundle_id = "
        "u.bundle_id LEFT JOIN app_local_profile p ON p.bundle_id = u.bundle_id WHERE u.device_id = ?4 AND "
        "u.started_at >= ?3 AND u.started_at < ?2 AND u.ended_at > ?1 AND u.local_dirty != 2",
        start, end, *lookback, device_id);
  });
  if (!rows) co_return failed(rows.error().to_string());
  const std::int64_t s_ms = s->millis(), e_ms = e->millis();
  FloatingDaySeed seed;
  std::int64_t invalid = 0;
  for (const auto& [bundle, name, started, ended] : *rows) {
    auto a = focus::parse_rfc3339(started);
    auto b = focus::parse_rfc3339(ended);
    if (!a || !b || *b < *a || b->millis() - a->millis() > 86'400'000) {
      ++invalid;
      continue;
    }
    const std::int64_t part = std::min(b->millis(), e_ms) - std::max(a->millis(), s_ms);
    if (part < 0) {
      ++invalid;
      continue;
    }
    if (part == 0) continue;
    auto [it, fresh] = seed.try_emplace(bundle, name, 0);
    auto& total = it->second.second;
    total = total > UINT64_MAX - std::uint64_t(part) ? UINT64_MAX : total + std::uint64_t(part);
  }
  if (invalid > 0) SLOG_WARN(kTarget, "focus floating seed skipped invalid timestamp rows", {"invalid_rows", invalid});
  co_return seed;
}

std::int64_t prorate_seconds(std::int64_t duration_ms, std::int64_t start_ms, std::int64_t end_ms,
                             std::int64_t cut_ms) {
  const std::int64_t s = duration_ms >= 0 ? duration_ms / 1000 : -((-duration_ms + 999) / 1000);
  if (s <= 0 || end_ms <= start_ms) return 0;
  const std::int64_t span = end_ms - start_ms;
  const std::int64_t part = std::clamp(cut_ms - start_ms, std::int64_t{0}, span);
  if (span >= 1000 && duration_ms >= span - span % 1000) return std::min(s, part / 1000);
  return std::int64_t(static_cast<__int128>(part) * s / span);
}

}  // namespace sorvane::records

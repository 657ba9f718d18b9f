#include "feature/focus/sync/receive.hpp"

#include <charconv>
#include <chrono>

#include "feature/focus/db/meta.hpp"
#include "feature/focus/model/synced_record.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/records/db/synced_rows.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::sync {

using boost::asio::awaitable;
namespace sdb = sorvane::db;

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::focus::sync::receive";

std::int64_t now_ms(const std::shared_ptr<async::Clock>& clock) {
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

awaitable<std::expected<ReceiveOutcome, ReceiveError>> pull_recent_records(ReceiveContext& ctx) {
  using K = ReceiveError::Kind;
  auto stored_seq = co_await db::read_focus_meta(ctx.pool, std::string(kRecentSeqKey));
  if (!stored_seq) co_return std::unexpected(ReceiveError{K::database, stored_seq.error().display(), std::nullopt});
  std::int64_t after = 0;
  if (*stored_seq) {
    const auto& text = **stored_seq;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), after);
    if (ec != std::errc() || end != text.data() + text.size() || after < 0) after = 0;
  }
  ReceiveOutcome out;
  for (int page = 0; page < kPullPagesPerRound; ++page) {
    auto reply = co_await ctx.call(v1::PullRecentRecordsRequest{after, kPullLimit}, ctx.token);
    ++out.pages;
    if (!reply) co_return std::unexpected(ReceiveError{K::service, reply.error().text(), reply.error()});
    // Sequences rise strictly; a repeated or falling one ends the round
    // before anything of the page is stored.
    std::int64_t last = after;
    std::vector<LocalUsageRecord> records;
    for (const auto& r : reply->records) {
      if (r.sync_seq <= last) {
        co_return std::unexpected(ReceiveError{K::invalid_response, "sync_seq does not rise", std::nullopt});
      }
      last = r.sync_seq;
      auto decoded = decode_synced_usage_record(r);
      if (!decoded) {
        ++out.skipped;
        SLOG_WARN(kTarget, "recent record skipped", {"sync_seq", r.sync_seq}, {"error", decoded.error().text});
        continue;
      }
      records.push_back(std::move(*decoded));
    }
    const std::int64_t next = std::max(last, reply->next_sync_seq);
    const std::string now = format_utc_millis(now_ms(ctx.clock));
    auto written = co_await ctx.pool.write([&](sdb::Connection& c) -> sdb::Result<std::int64_t> {
      std::int64_t changed = 0;
      for (const auto& r : records) changed += SORVANE_TRY(records::upsert_synced_usage_row(c, r, now));
      SORVANE_TRY(c.exec(
          "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          kRecentSeqKey, std::to_string(next)));
      return changed;
    });
    if (!written) co_return std::unexpected(ReceiveError{K::database, written.error().message, std::nullopt});
    out.stored += *written;
    after = next;
    if (!reply->has_more || reply->records.empty()) break;
  }
  co_return out;
}

}  // namespace sorvane::focus::sync

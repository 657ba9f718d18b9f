// The history of finished focus sessions: today's (UTC+8) and any window of
// up to 32 days. Rows are narrowed by their edit time with 48 hours of
// slack; the completion time inside the payload decides.

#include <algorithm>
#include <limits>

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/records.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kSlackMs = 172'800'000;
constexpr std::int64_t kMaxWindowMs = 2'764'800'000;

SessionView view_of(const SyncRow& row, SessionPayload p) {
  return SessionView{row.id,          std::move(p.label),   std::move(p.preset_name), std::move(p.tag_id),
                     p.duration_minutes, p.elapsed_seconds, p.focused_seconds,         p.started_at_ms,
                     p.completed_at_ms,  std::move(p.pauses)};
}

asio::awaitable<CmdResult<ContextGuard>> session_frame(const ToolboxStateSlot& slot, const Auth& auth,
                                                      std::string_view expected_user_id,
                                                      encryption::AccessToken& token) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(slot, expected_user_id));
  token = co_await best_effort_token(auth);
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  co_return std::move(ctx);
}

}  // namespace

asio::awaitable<CmdResult<std::vector<SessionView>>> list_sessions_in_window(const ToolboxContextGeneric& ctx,
                                                                            const encryption::AccessToken& token,
                                                                            std::int64_t from_ms, std::int64_t to_ms) {
  auto rows = co_await list_toolbox_rows_in_range(ctx.pool, ToolboxKind::sessions, from_ms, sat_add(to_ms, kSlackMs));
  if (!rows) co_return std::unexpected(cmd_error_local_db(rows.error()));
  std::vector<SessionView> out;
  for (const SyncRow& row : *rows) {
    auto plain =
        SORVANE_CO_TRY(co_await open_toolbox_payload(ctx, row, encryption::kToolboxSessionPayloadLabel, token));
    if (!plain) continue;
    auto payload = read_payload<SessionPayload>(*plain);
    if (!payload || (payload->id && *payload->id != row.id)) continue;
    if (payload->completed_at_ms < from_ms || payload->completed_at_ms >= to_ms) continue;
    out.push_back(view_of(row, std::move(*payload)));
  }
  co_return out;
}

Task<SessionsTodayReply> toolbox_sessions_today(Slot slot, Auth auth, std::string expected_user_id) {
  encryption::AccessToken token;
  auto ctx = SORVANE_CO_TRY(co_await session_frame(*slot, auth, expected_user_id, token));
  const CivilDate day = local_date_utc8(now_ms(*ctx));
  const std::int64_t from = day_start_ms_utc8(day);
  const std::int64_t to = day_start_ms_utc8(civil_from_days(days_from_civil(day) + 1));
  SessionsTodayReply reply;
  reply.sessions = SORVANE_CO_TRY(co_await list_sessions_in_window(*ctx, token, from, to));
  std::ranges::sort(reply.sessions, [](const SessionView& a, const SessionView& b) {
    if (a.completed_at_ms != b.completed_at_ms) return a.completed_at_ms > b.completed_at_ms;
    return a.id < b.id;
  });
  std::int64_t focused = 0;
  for (const SessionView& s : reply.sessions) {
    reply.stats.plan_minutes = sat_add(reply.stats.plan_minutes, s.duration_minutes);
    focused = sat_add(focused, s.focused_seconds);
  }
  reply.stats.count = reply.sessions.size();
  reply.stats.focused_minutes = focused / 60;
  co_return commit_toolbox_result(*ctx, std::move(reply));
}

Task<std::vector<SessionView>> toolbox_sessions_range(Slot slot, Auth auth, std::string expected_user_id,
                                                      SessionsRangeArgs args) {
  encryption::AccessToken token;
  auto ctx = SORVANE_CO_TRY(co_await session_frame(*slot, auth, expected_user_id, token));
  std::int64_t width = 0;
  if (args.to_ms <= args.from_ms || __builtin_sub_overflow(args.to_ms, args.from_ms, &width) || width > kMaxWindowMs) {
    co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("时间范围须为 1 毫秒到 32 天"));
  }
  auto sessions = SORVANE_CO_TRY(co_await list_sessions_in_window(*ctx, token, args.from_ms, args.to_ms));
  std::ranges::sort(sessions, [](const SessionView& a, const SessionView& b) {
    if (a.completed_at_ms != b.completed_at_ms) return a.completed_at_ms < b.completed_at_ms;
    return a.id < b.id;
  });
  co_return commit_toolbox_result(*ctx, std::move(sessions));
}

}  // namespace sorvane::toolbox

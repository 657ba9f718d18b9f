// Starting a focus run for a calendar work block: the focus link waits,
// sealed, in the calendar's pending table until the run completes; every
// refusal after the pending row was written removes it again.

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;
using cmd_ctx::cmd_error_invalid_argument;

namespace {

constexpr std::int64_t kMaxLiveFocusLinks = 20'000;
constexpr std::size_t kMaxFocusLinkJson = 32'752;

struct FocusLinkPayload {
  std::int32_t schema = 1;
  std::string focus_session_id;
  std::string work_block_id;
  std::int64_t linked_at_ms = 0;
};
constexpr auto json_form(json::Tag<FocusLinkPayload>) {
  using T = FocusLinkPayload;
  return json::record<T>("FocusLinkPayload", json::field<&T::schema>("schema"),
                         json::field<&T::focus_session_id>("focus_session_id"),
                         json::field<&T::work_block_id>("work_block_id"), json::field<&T::linked_at_ms>("linked_at_ms"));
}

bool same_pool(const db::Pool& a, const db::Pool& b) { return &a.options() == &b.options(); }

asio::awaitable<void> remove_pending(CalendarPort& calendar, const db::Pool& pool, CalendarFocusOrigin origin) {
  auto cleared = co_await calendar.clear_pending_focus_origin(pool, std::move(origin));
  if (!cleared) {
    SLOG_WARN(kCommandsLogTarget, "calendar focus origin compensation delete failed",
              {"error", cleared.error().to_string()});
  }
}

asio::awaitable<db::Result<std::int64_t>> count_links_of(const db::Pool& pool, std::string session_id) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await conn->run([&](db::Connection& c) -> db::Result<std::int64_t> {
    auto n = SORVANE_TRY(c.query_one<std::int64_t>(
        "SELECT COUNT(*) FROM calendar_focus_links_local WHERE secondary_id=?1 AND deleted=0", session_id));
    return n.value_or(0);
  });
}

asio::awaitable<db::Result<void>> run_statement(const db::Pool& pool,
                                               std::function<db::Result<std::int64_t>(db::Connection&)> exec) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  auto done = co_await conn->run([&](db::Connection& c) { return exec(c); });
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return db::Result<void>{};
}

}  // namespace

Task<CalendarStartReply> toolbox_pomodoro_start_for_calendar(App app, Slot slot, std::shared_ptr<ToolboxPorts> ports,
                                                            Auth auth, std::string expected_user_id,
                                                            CalendarFocusStartArgs args) {
  // 1 to 3.
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  auto one_at_a_time = co_await ctx->calendar_start_lock->lock();
  const std::shared_ptr<CalendarPort> calendar = ports ? ports->get().calendar : no_calendar();

  // 4.
  if (!ids::Uuid::parse(args.work_block_id)) co_return std::unexpected(cmd_error_invalid_argument("work_block_id 必须是 UUID"));
  if (!ids::Uuid::parse(args.focus_session_id)) {
    co_return std::unexpected(cmd_error_invalid_argument("focus_session_id 必须是 UUID"));
  }
  // 5.
  const bool idle_focus = ctx->engine->with_core(
      [](EngineCore& core) { return core.pomodoro.phase == Phase::focus && !core.pomodoro.is_running; });
  if (!idle_focus) co_return std::unexpected(cmd_error_invalid_state());
  // 6.
  auto used = co_await get_toolbox_row(ctx->pool, ToolboxKind::sessions, args.focus_session_id);
  if (!used) co_return std::unexpected(cmd_error_local_db(used.error()));
  if (*used) co_return std::unexpected(cmd_error_invalid_argument("focus_session_id 已被使用"));
  // 7.
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  // 8. No pending origin outlives a start.
  auto cleared = co_await run_statement(ctx->pool, [](db::Connection& c) {
    return c.exec("DELETE FROM calendar_pending_focus_origins");
  });
  if (!cleared) co_return std::unexpected(cmd_error_local_db(cleared.error()));

  // 9.
  const encryption::AccessToken token = co_await best_effort_token(auth);
  std::optional<CalendarContextView> cal = co_await calendar->read_context();
  if (!cal || !cal->session_current || !cal->session_current() || cal->user_id != ctx->user_id ||
      cal->user_id.to_string() != expected_user_id || !same_pool(cal->pool, ctx->pool)) {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("calendar"));
  }
  const std::int64_t stamp = now_ms(*ctx);

  // 10, 11.
  auto item = co_await calendar->fetch_item(cal->pool, args.work_block_id);
  if (!item) co_return std::unexpected(cmd_error_calendar_db(item.error()));
  if (!*item || (*item)->deleted) co_return std::unexpected(cmd_ctx::cmd_error_not_found("关联的工作块不存在"));
  auto payload = SORVANE_CO_TRY(co_await calendar->decode_item_payload(*cal, token, **item));
  if (!payload) co_return std::unexpected(cmd_error_invalid_argument("关联的工作块无法读取"));
  if (payload->kind != "work_block" || payload->status != "planned" || payload->recurrence_rule) {
    co_return std::unexpected(cmd_error_invalid_argument("只能从未完成的单次工作块开始专注"));
  }
  // 12, 13.
  auto linked = co_await count_links_of(cal->pool, args.focus_session_id);
  if (!linked) co_return std::unexpected(cmd_error_calendar_db(linked.error()));
  if (*linked != 0) co_return std::unexpected(cmd_error_invalid_argument("focus_session_id 已被关联"));
  auto live = co_await calendar->count_live_focus_links(cal->pool);
  if (!live) co_return std::unexpected(cmd_error_calendar_db(live.error()));
  if (*live >= kMaxLiveFocusLinks) co_return std::unexpected(cmd_error_invalid_argument("专注关联已达到本机安全上限"));

  // 14. The link, sealed as a record of the focus-link table under its id.
  const std::string link_id = ids::new_uuid_v7(ctx->clock->wall_now()).to_string();
  const std::string json = json::encode(FocusLinkPayload{1, args.focus_session_id, args.work_block_id, stamp});
  if (json.size() > kMaxFocusLinkJson) {
    co_return std::unexpected(cmd_error_invalid_argument("日程内容过大（密文上限 32 KiB）"));
  }
  auto sealed = co_await cal->cipher->encrypt_field(
      json, encryption::calendar_payload_label("calendar_focus_links_local", link_id));
  if (!sealed) co_return std::unexpected(focus::cmd_error_encryption(sealed.error()));

  // 15.
  const std::string mutation_id = ids::new_uuid_v7(ctx->clock->wall_now()).to_string();
  auto inserted = co_await run_statement(cal->pool, [&](db::Connection& c) {
    return c.exec(
        "INSERT INTO calendar_pending_focus_origins (focus_session_id,focus_link_id,work_block_id,mutation_id,"
        "edited_at_ms,payload_ciphertext,payload_nonce,dek_version) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
        args.focus_session_id, link_id, args.work_block_id, mutation_id, stamp, sealed->ciphertext, sealed->nonce,
        static_cast<std::int64_t>(sealed->dek_version));
  });
  if (!inserted) co_return std::unexpected(cmd_error_calendar_db(inserted.error()));

  // 16.
  cal.reset();
  const CalendarFocusOrigin origin{args.focus_session_id, link_id, args.work_block_id};
  const std::int64_t now = now_ms(*ctx);
  auto snapshot = ctx->engine->with_core([&](EngineCore& core) -> std::optional<ToolboxTimerSnapshot> {
    if (!start_pomodoro_with_origin(core, now, origin)) return std::nullopt;
    return toolbox_timer_snapshot(core, now);
  });
  if (!snapshot) {
    co_await remove_pending(*calendar, ctx->pool, origin);
    co_return std::unexpected(cmd_error_invalid_state());
  }

  // 17, 18: a session that ended undoes the start.
  auto undo = [&]() -> asio::awaitable<CmdResult<CalendarStartReply>> {
    ctx->engine->with_core([](EngineCore& core) { reset_pomodoro(core); });
    co_await remove_pending(*calendar, ctx->pool, origin);
    co_return std::unexpected(not_ready());
  };
  if (!require_toolbox_session_current(*ctx)) co_return co_await undo();
  auto reply = commit_toolbox_timer_reply(app.get(), *ctx, *snapshot, CalendarStartReply{true, args.focus_session_id});
  if (!reply) co_return co_await undo();
  co_return reply;
}

}  // namespace sorvane::toolbox

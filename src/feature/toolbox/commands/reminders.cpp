// Custom reminders: a name and a message, sealed in their own table.

#include <algorithm>
#include <tuple>

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/records.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kMaxCustomReminders = 8;

ReminderView view_of(const SyncRow& row, const ReminderPayload& p) {
  return ReminderView{row.id, p.name, p.message, p.created_at_ms, row.edited_at_ms, row.local_dirty, row.reject_reason,
                      false};
}

ReminderView placeholder_of(const SyncRow& row) {
  return ReminderView{row.id, std::string(kSealedPlaceholder), "", 0, row.edited_at_ms, row.local_dirty,
                      row.reject_reason, true};
}

asio::awaitable<db::Result<std::int64_t>> count_live_reminders(const db::Pool& pool) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  co_return co_await conn->run([](db::Connection& c) -> db::Result<std::int64_t> {
    auto n = SORVANE_TRY(c.query_one<std::int64_t>("SELECT COUNT(*) AS n FROM toolbox_reminders_local WHERE deleted = 0"));
    return n.value_or(0);
  });
}

}  // namespace

Task<ReminderView> toolbox_reminders_add(Slot slot, std::string expected_user_id, ReminderAddArgs args) {
  using cmd_ctx::cmd_error_invalid_argument;
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  const std::string_view name = text::trim_unicode(args.name);
  const std::string_view message = text::trim_unicode(args.message);
  if (name.empty() || message.empty()) co_return std::unexpected(cmd_error_invalid_argument("提醒名称与提示话语均不能为空"));
  if (scalar_count(name) > 20) co_return std::unexpected(cmd_error_invalid_argument("提醒名称最长 20 字符"));
  if (scalar_count(message) > 50) co_return std::unexpected(cmd_error_invalid_argument("提示话语最长 50 字符"));

  // Held from the count to the write, so two adds cannot pass 8 together.
  auto records = co_await ctx->records_lock->lock();
  auto live = co_await count_live_reminders(ctx->pool);
  if (!live) co_return std::unexpected(cmd_error_local_db(live.error()));
  if (*live >= kMaxCustomReminders) co_return std::unexpected(cmd_error_invalid_argument("自定义提醒最多 8 条"));

  const std::string id = ids::new_uuid_v7(ctx->clock->wall_now()).to_string();
  const ReminderPayload payload{id, 1, std::string(name), std::string(message), now};
  const std::string text = serialize_reminder_payload(payload);
  if (text.size() > kMaxPayloadBytes) co_return std::unexpected(cmd_error_invalid_argument("提醒过大（密文上限 16 KiB）"));
  auto sealed = co_await ctx->cipher->encrypt_field(text, encryption::kToolboxReminderPayloadLabel);
  if (!sealed) co_return std::unexpected(focus::cmd_error_encryption(sealed.error()));
  auto written = co_await upsert_toolbox_row(ctx->pool, ToolboxKind::reminders, id, now,
                                             SealedColumns{std::move(sealed->ciphertext), std::move(sealed->nonce),
                                                           sealed->dek_version});
  if (!written) co_return std::unexpected(cmd_error_local_db(written.error()));
  records.unlock();
  ctx->wake_sync();
  auto row = co_await get_toolbox_row(ctx->pool, ToolboxKind::reminders, id);
  if (!row) co_return std::unexpected(cmd_error_local_db(row.error()));
  if (!*row) co_return std::unexpected(cmd_ctx::cmd_error_internal("写后读缺行"));
  co_return commit_toolbox_result(*ctx, view_of(**row, payload));
}

Task<std::vector<ReminderView>> toolbox_reminders_list(Slot slot, Auth auth, std::string expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const encryption::AccessToken token = co_await best_effort_token(auth);
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  auto rows = co_await list_toolbox_rows(ctx->pool, ToolboxKind::reminders);
  if (!rows) co_return std::unexpected(cmd_error_local_db(rows.error()));
  std::vector<ReminderView> views;
  views.reserve(rows->size());
  for (const SyncRow& row : *rows) {
    auto plain =
        SORVANE_CO_TRY(co_await open_toolbox_payload(*ctx, row, encryption::kToolboxReminderPayloadLabel, token));
    if (!plain) {
      views.push_back(placeholder_of(row));
      continue;
    }
    auto payload = read_payload<ReminderPayload>(*plain);
    if (!payload) {
      SLOG_WARN(kPayloadLogTarget, "reminder payload 解析失败 → 占位降级", {"e", payload.error().text()},
                {"row_id", row.id});
      views.push_back(placeholder_of(row));
    } else if (payload->id && *payload->id != row.id) {
      SLOG_WARN(kPayloadLogTarget, "reminder payload 行绑定不符（密文换行？）→ 占位降级", {"row_id", row.id});
      views.push_back(placeholder_of(row));
    } else {
      views.push_back(view_of(row, *payload));
    }
  }
  std::ranges::stable_sort(views, [](const ReminderView& a, const ReminderView& b) {
    return std::tie(a.created_at_ms, a.id) < std::tie(b.created_at_ms, b.id);
  });
  co_return commit_toolbox_result(*ctx, std::move(views));
}

Task<void> toolbox_reminders_delete(Slot slot, std::string expected_user_id, ToolboxIdArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  {
    auto records = co_await ctx->records_lock->lock();
    SORVANE_CO_TRY(co_await delete_toolbox_record(*ctx, ToolboxKind::reminders, args.id, now));
  }
  if (!ctx->gate.run_if_current([&] { ctx->engine->raise_change(); })) co_return std::unexpected(not_ready());
  co_return CmdResult<void>{};
}

}  // namespace sorvane::toolbox

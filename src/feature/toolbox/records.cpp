#include "feature/toolbox/records.hpp"

#include <limits>

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    std::uint32_t cp = 0;
    const std::size_t len = text::decode_utf8(p, end, cp);
    p += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

std::int64_t next_edit_time(std::int64_t now, std::int64_t last) { return std::max(now, sat_add(last, 1)); }

asio::awaitable<CmdResult<std::optional<std::string>>> open_toolbox_payload(const ToolboxContextGeneric& ctx,
                                                                           const SyncRow& row, std::string_view label,
                                                                           const encryption::AccessToken& token) {
  if (!row.payload_ciphertext || !row.payload_nonce || !row.dek_version) {
    SLOG_WARN(kPayloadLogTarget, "活行缺 payload 密文三列 → 占位降级", {"row_id", row.id});
    co_return std::nullopt;
  }
  auto plain = co_await ctx.cipher->decrypt_field(*row.payload_ciphertext, *row.payload_nonce, label, token,
                                                  *row.dek_version);
  if (plain) co_return std::move(*plain);
  if (std::holds_alternative<focus::EncryptionAdapterError::KeyManager>(plain.error().value)) {
    co_return std::unexpected(focus::cmd_error_encryption(plain.error()));
  }
  SLOG_WARN(kPayloadLogTarget, "toolbox payload 确定性解密失败 → 占位降级", {"e", plain.error().display()},
            {"row_id", row.id});
  co_return std::nullopt;
}

asio::awaitable<CmdResult<SealedColumns>> seal_todo(const ToolboxContextGeneric& ctx, std::string_view id,
                                                    const TodoPayload& payload) {
  TodoPayload bound = payload;
  bound.id = std::string(id);
  const std::string text = serialize_todo_payload(bound);
  if (text.size() > kMaxPayloadBytes) {
    co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("待办过大（密文上限 16 KiB）"));
  }
  auto sealed = co_await ctx.cipher->encrypt_field(text, encryption::kToolboxTodoPayloadLabel);
  if (!sealed) co_return std::unexpected(focus::cmd_error_encryption(sealed.error()));
  co_return SealedColumns{std::move(sealed->ciphertext), std::move(sealed->nonce), sealed->dek_version};
}

asio::awaitable<CmdResult<void>> write_sealed_todo(const ToolboxContextGeneric& ctx, std::string_view id,
                                                   const TodoPayload& payload, std::int64_t edited_at_ms) {
  auto sealed = SORVANE_CO_TRY(co_await seal_todo(ctx, id, payload));
  auto written = co_await upsert_toolbox_row(ctx.pool, ToolboxKind::todos, id, edited_at_ms, sealed);
  if (!written) co_return std::unexpected(cmd_error_local_db(written.error()));
  co_return CmdResult<void>{};
}

asio::awaitable<CmdResult<std::vector<LoadedTodo>>> load_todo_rows(const ToolboxContextGeneric& ctx,
                                                                  const encryption::AccessToken& token) {
  auto rows = co_await list_toolbox_rows(ctx.pool, ToolboxKind::todos);
  if (!rows) co_return std::unexpected(cmd_error_local_db(rows.error()));
  std::vector<LoadedTodo> out;
  out.reserve(rows->size());
  for (SyncRow& row : *rows) {
    auto plain = SORVANE_CO_TRY(co_await open_toolbox_payload(ctx, row, encryption::kToolboxTodoPayloadLabel, token));
    LoadedTodo loaded{std::move(row), std::nullopt};
    if (plain) {
      auto payload = read_payload<TodoPayload>(*plain);
      if (!payload) {
        SLOG_WARN(kPayloadLogTarget, "todo payload JSON 解析失败 → 占位降级", {"e", payload.error().text()},
                  {"row_id", loaded.row.id});
      } else if (payload->id && *payload->id != loaded.row.id) {
        SLOG_WARN(kPayloadLogTarget, "todo payload 行绑定不符（密文换行？）→ 占位降级", {"row_id", loaded.row.id});
      } else {
        loaded.payload = std::move(*payload);
      }
    }
    out.push_back(std::move(loaded));
  }
  co_return out;
}

asio::awaitable<CmdResult<void>> delete_toolbox_record(const ToolboxContextGeneric& ctx, ToolboxKind kind,
                                                       std::string_view id, std::int64_t now) {
  auto row = co_await get_toolbox_row(ctx.pool, kind, id);
  if (!row) co_return std::unexpected(cmd_error_local_db(row.error()));
  if (!*row) co_return std::unexpected(cmd_ctx::cmd_error_not_found("记录不存在"));
  const SyncRow& r = **row;
  if (r.deleted) co_return CmdResult<void>{};
  if (r.revision == 0 && r.local_dirty != 0) {
    auto removed = co_await delete_toolbox_row(ctx.pool, kind, id);
    if (!removed) co_return std::unexpected(cmd_error_local_db(removed.error()));
    co_return CmdResult<void>{};
  }
  auto tombstoned = co_await tombstone_toolbox_row(ctx.pool, kind, id, next_edit_time(now, r.edited_at_ms));
  if (!tombstoned) co_return std::unexpected(cmd_error_local_db(tombstoned.error()));
  ctx.wake_sync();
  co_return CmdResult<void>{};
}

asio::awaitable<CmdResult<std::optional<ReminderDetails>>> read_custom_reminder_texts(
    const ToolboxContextGeneric& ctx, const std::string& id, const encryption::AccessToken& token) {
  auto row = co_await get_toolbox_row(ctx.pool, ToolboxKind::reminders, id);
  if (!row) co_return std::unexpected(cmd_error_local_db(row.error()));
  if (!*row || (*row)->deleted) co_return std::unexpected(cmd_ctx::cmd_error_not_found("自定义提醒不存在"));
  auto plain =
      SORVANE_CO_TRY(co_await open_toolbox_payload(ctx, **row, encryption::kToolboxReminderPayloadLabel, token));
  if (!plain) co_return std::nullopt;
  auto payload = read_payload<ReminderPayload>(*plain);
  if (!payload || (payload->id && *payload->id != id)) co_return std::nullopt;
  co_return ReminderDetails{std::move(payload->name), std::move(payload->message)};
}

}  // namespace sorvane::toolbox

#include "feature/notes/commands.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "feature/auth/auth_state.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;
using cmd_ctx::CmdError;

namespace {

// The session's access token for opening rows sealed with a key version
// this machine does not hold; the list goes on without one.
asio::awaitable<encryption::AccessToken> optional_token(const std::shared_ptr<auth::AuthState>& auth) {
  if (!auth || !auth->tokens) co_return std::nullopt;
  auto token = co_await token::ensure_access_token(auth->tokens);
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

std::function<void()> changed_signal(const NotesContextGeneric& ctx) {
  return [signals = ctx.signals] {
    if (signals) signals->notify_changed();
  };
}

}  // namespace

ids::Uuid NoteIds::next() {
  const auto wall = clock_->wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  std::lock_guard lock(mutex_);
  return generator_.next(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

std::int64_t NotesContextGeneric::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock->wall_now().time_since_epoch()).count();
}

cmd_ctx::CmdError notes_not_ready() { return cmd_ctx::cmd_error_not_ready("notes"); }

asio::awaitable<std::expected<NotesContextGuard, CmdError>> acquire_notes_context(const NotesStateSlot& slot) {
  auto guard = co_await slot.read();
  if (!guard->has_value()) co_return std::unexpected(notes_not_ready());
  co_return std::move(guard);
}

CmdResult<std::vector<NoteView>> notes_list(std::shared_ptr<NotesStateSlot> slot,
                                            std::shared_ptr<auth::AuthState> auth) {
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  const NotesContextGeneric& c = ***ctx;
  encryption::AccessToken token = co_await optional_token(auth);
  auto rows = co_await list_live_rows(c.store.pool, NotesTable::notes);
  if (!rows) co_return std::unexpected(notes_db_error(rows.error()));
  std::vector<NoteView> views;
  views.reserve(rows->size());
  for (const SyncRow& row : *rows) {
    auto view = co_await note_view_of_row(c.store, row, token);
    if (!view) co_return std::unexpected(std::move(view.error()));
    views.push_back(std::move(*view));
  }
  co_return views;
}

CmdResult<NoteView> notes_upsert(std::shared_ptr<NotesStateSlot> slot, NoteUpsertArgs args) {
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  const NotesContextGeneric& c = ***ctx;
  const std::int64_t now = c.now_ms();
  if (count_chars(args.title) > 200) co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("标题最长 200 字符"));
  if (count_chars(args.body) > 2000) co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("正文最长 2000 字符"));
  if (text::trim_unicode(args.title).empty() && text::trim_unicode(args.body).empty()) {
    co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("标题或正文至少一项非空白"));
  }

  std::string id;
  std::int64_t edited = now;
  if (!args.id) {
    id = c.ids->next().to_string();
  } else {
    auto row = co_await fetch_row(c.store.pool, NotesTable::notes, *args.id);
    if (!row) co_return std::unexpected(notes_db_error(row.error()));
    if (!*row || (*row)->deleted) co_return std::unexpected(cmd_ctx::cmd_error_not_found("笔记不存在"));
    id = *args.id;
    edited = next_edit_time(now, (*row)->edited_at_ms);
  }

  NotePayload payload{id, std::move(args.title), std::move(args.body), std::move(args.topic_key), args.started_at_ms,
                      args.ended_at_ms, 1};
  const std::string text = json::encode(payload);
  auto row = co_await write_payload(c.store, NotesTable::notes, id, edited, text, "笔记过大（密文上限 16 KiB）",
                                    changed_signal(c));
  if (!row) co_return std::unexpected(std::move(row.error()));
  co_return note_view_of(clamp_note_payload(std::move(payload)), *row);
}

namespace {

// Parameters by value: the command returns this operation unstarted.
asio::awaitable<std::expected<void, CmdError>> delete_in(std::shared_ptr<NotesStateSlot> slot, NotesTable t,
                                                         std::string id) {
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  const NotesContextGeneric& c = ***ctx;
  auto done = co_await delete_local_row(c.store.pool, t, id, c.now_ms());
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (*done == DeleteOutcome::tombstoned && c.signals) c.signals->notify_changed();
  co_return std::expected<void, CmdError>{};
}

}  // namespace

CmdResult<void> notes_delete(std::shared_ptr<NotesStateSlot> slot, NotesIdArgs args) {
  return delete_in(std::move(slot), NotesTable::notes, std::move(args.id));
}

CmdResult<void> notes_set_active(std::shared_ptr<NotesStateSlot> slot, std::shared_ptr<NotesActiveFlag> flag,
                                 NotesSetActiveArgs args) {
  // Kept also while nobody is signed in: the next sign-in starts from it.
  flag->value->store(args.active);
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  if ((**ctx)->signals) (**ctx)->signals->set_active(args.active);
  co_return std::expected<void, CmdError>{};
}

CmdResult<void> notes_force_sync(std::shared_ptr<NotesStateSlot> slot) {
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  if ((**ctx)->signals) (**ctx)->signals->request_sync();
  co_return std::expected<void, CmdError>{};
}

void sort_topic_views(std::vector<TopicView>& views) {
  std::ranges::stable_sort(views, [](const TopicView& a, const TopicView& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.name < b.name;
  });
}

bool is_color_hex(std::string_view text) noexcept {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::ranges::all_of(text.substr(1), [](char c) { return text::hex_value(c) >= 0; });
}

CmdResult<std::vector<TopicView>> topics_list(std::shared_ptr<NotesStateSlot> slot,
                                              std::shared_ptr<auth::AuthState> auth) {
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  const NotesContextGeneric& c = ***ctx;
  encryption::AccessToken token = co_await optional_token(auth);
  auto rows = co_await list_live_rows(c.store.pool, NotesTable::topics);
  if (!rows) co_return std::unexpected(notes_db_error(rows.error()));
  std::vector<TopicView> views;
  views.reserve(rows->size());
  for (const SyncRow& row : *rows) {
    auto view = co_await topic_view_of_row(c.store, row, token);
    if (!view) co_return std::unexpected(std::move(view.error()));
    views.push_back(std::move(*view));
  }
  sort_topic_views(views);
  co_return views;
}

CmdResult<TopicView> topics_upsert(std::shared_ptr<NotesStateSlot> slot, std::shared_ptr<auth::AuthState> auth,
                                   TopicUpsertArgs args) {
  auto ctx = co_await acquire_notes_context(*slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  const NotesContextGeneric& c = ***ctx;
  encryption::AccessToken token = co_await optional_token(auth);
  const std::int64_t now = c.now_ms();
  const std::string name(text::trim_unicode(args.name));
  if (name.empty()) co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("主题名不能为空"));
  if (count_chars(name) > 20) co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("主题名最长 20 字符"));
  if (!is_color_hex(args.color_hex)) {
    co_return std::unexpected(cmd_ctx::cmd_error_invalid_argument("颜色格式须为 #RRGGBB"));
  }

  std::string id;
  std::string key;
  std::int64_t edited = now;
  if (!args.id) {
    id = c.ids->next().to_string();
    key = "topic_" + c.ids->next().to_string();
  } else {
    auto row = co_await fetch_row(c.store.pool, NotesTable::topics, *args.id);
    if (!row) co_return std::unexpected(notes_db_error(row.error()));
    if (!*row || (*row)->deleted) co_return std::unexpected(cmd_ctx::cmd_error_not_found("主题不存在"));
    // An edit keeps the stored key, so it refuses a topic it cannot read
    // rather than overwrite it.
    auto plain = co_await open_row_payload(c.store, **row, NotesTable::topics, token);
    if (!plain) co_return std::unexpected(std::move(plain.error()));
    if (!*plain) co_return std::unexpected(cmd_ctx::cmd_error_internal("主题数据损坏（无法解密），不可编辑"));
    auto stored = json::decode<TopicPayload>(**plain);
    if (!stored) co_return std::unexpected(cmd_ctx::cmd_error_internal("主题数据损坏（形状非法），不可编辑"));
    if (stored->id && *stored->id != (*row)->id) {
      SLOG_WARN(kLogTarget, "topic payload 行绑定不符（密文换行？）→ 拒绝编辑", {"row_id", (*row)->id});
      co_return std::unexpected(cmd_ctx::cmd_error_internal("主题数据损坏（行绑定不符），不可编辑"));
    }
    id = *args.id;
    key = std::move(stored->key);
    edited = next_edit_time(now, (*row)->edited_at_ms);
  }

  TopicPayload payload{id, std::move(key), name, std::move(args.color_hex), args.sort_order, 1};
  const std::string text = json::encode(payload);
  auto row = co_await write_payload(c.store, NotesTable::topics, id, edited, text, "主题过大（密文上限 16 KiB）",
                                    changed_signal(c));
  if (!row) co_return std::unexpected(std::move(row.error()));
  co_return topic_view_of(std::move(payload), *row);
}

CmdResult<void> topics_delete(std::shared_ptr<NotesStateSlot> slot, NotesIdArgs args) {
  return delete_in(std::move(slot), NotesTable::topics, std::move(args.id));
}

std::vector<router::Binding> notes_command_bindings() {
  using router::arg;
  using router::state;
  std::vector<router::Binding> out;
  out.push_back(router::task<"notes_list">(&notes_list, state<NotesStateSlot>("slot"), state<auth::AuthState>("auth")));
  out.push_back(router::task<"notes_upsert">(&notes_upsert, state<NotesStateSlot>("slot"), arg<NoteUpsertArgs>("args")));
  out.push_back(router::task<"notes_delete">(&notes_delete, state<NotesStateSlot>("slot"), arg<NotesIdArgs>("args")));
  out.push_back(router::task<"notes_set_active">(&notes_set_active, state<NotesStateSlot>("slot"),
                                                 state<NotesActiveFlag>("flag"), arg<NotesSetActiveArgs>("args")));
  out.push_back(router::task<"notes_force_sync">(&notes_force_sync, state<NotesStateSlot>("slot")));
  out.push_back(router::task<"topics_list">(&topics_list, state<NotesStateSlot>("slot"), state<auth::AuthState>("auth")));
  out.push_back(router::task<"topics_upsert">(&topics_upsert, state<NotesStateSlot>("slot"),
                                              state<auth::AuthState>("auth"), arg<TopicUpsertArgs>("args")));
  out.push_back(router::task<"topics_delete">(&topics_delete, state<NotesStateSlot>("slot"), arg<NotesIdArgs>("args")));
  return out;
}

}  // namespace sorvane::notes

// Todos: the list, create and edit, toggle, delete, archive and reorder.
// Every write is a sealed upsert that marks the row changed and wakes the
// sync loop; the record lock keeps concurrent todo commands from writing
// over each other between their load and their last write.

#include <algorithm>
#include <tuple>

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/records.hpp"
#include "feature/toolbox/sort_key.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;
using cmd_ctx::cmd_error_internal;
using cmd_ctx::cmd_error_invalid_argument;

namespace {

constexpr std::size_t kMaxSortKey = 24;

TodoView todo_view_from_row(const SyncRow& row, const TodoPayload& p) {
  return TodoView{row.id,          p.title,           p.is_completed, p.sort_key,       p.created_at_ms,
                  p.completed_at_ms, p.archived_at_ms, row.edited_at_ms, row.local_dirty, row.reject_reason,
                  false};
}

TodoView placeholder_todo_view(const SyncRow& row) {
  return TodoView{row.id, std::string(kSealedPlaceholder), false, "", 0, std::nullopt, std::nullopt, row.edited_at_ms,
                  row.local_dirty, row.reject_reason, true};
}

bool is_active(const LoadedTodo& t) { return t.payload && !t.payload->is_completed && !t.payload->archived_at_ms; }

std::optional<std::string> max_active_sort_key(const std::vector<LoadedTodo>& todos) {
  std::optional<std::string> best;
  for (const LoadedTodo& t : todos) {
    if (is_active(t) && (!best || t.payload->sort_key >= *best)) best = t.payload->sort_key;
  }
  return best;
}

// A key after every active todo.
CmdResult<std::string> key_after_active(const std::vector<LoadedTodo>& todos) {
  auto key = sort_key_between(max_active_sort_key(todos).value_or(""), std::nullopt);
  if (!key) return std::unexpected(cmd_error_internal("sort_key 生成失败"));
  return std::move(*key);
}

struct Texts {
  std::string_view undecryptable, malformed, misbound, mismatch_log;
};
constexpr Texts kEditTexts{"待办数据损坏（无法解密），不可编辑", "待办数据损坏（形状非法），不可编辑",
                           "待办数据损坏（行绑定不符），不可编辑", "todo payload 行绑定不符（密文换行？）→ 拒绝编辑"};
constexpr Texts kToggleTexts{"待办数据损坏（无法解密），不可操作", "待办数据损坏（形状非法），不可操作",
                             "待办数据损坏（行绑定不符），不可操作", "todo payload 行绑定不符（密文换行？）→ 拒绝操作"};

struct OneTodo {
  SyncRow row;
  TodoPayload payload;
};

// The stored todo of `id`, ready to change.
asio::awaitable<CmdResult<OneTodo>> read_todo(const ToolboxContextGeneric& ctx, const std::string& id,
                                             const encryption::AccessToken& token, const Texts& texts) {
  auto row = co_await get_toolbox_row(ctx.pool, ToolboxKind::todos, id);
  if (!row) co_return std::unexpected(cmd_error_local_db(row.error()));
  if (!*row) co_return std::unexpected(cmd_ctx::cmd_error_not_found("待办不存在"));
  auto plain = SORVANE_CO_TRY(co_await open_toolbox_payload(ctx, **row, encryption::kToolboxTodoPayloadLabel, token));
  if (!plain) co_return std::unexpected(cmd_error_internal(texts.undecryptable));
  auto payload = read_payload<TodoPayload>(*plain);
  if (!payload) co_return std::unexpected(cmd_error_internal(texts.malformed));
  if (payload->id && *payload->id != (*row)->id) {
    SLOG_WARN(kCommandsLogTarget, texts.mismatch_log, {"row_id", (*row)->id});
    co_return std::unexpected(cmd_error_internal(texts.misbound));
  }
  co_return OneTodo{std::move(**row), std::move(*payload)};
}

// Writes, wakes the sync loop, reads back and answers the view.
asio::awaitable<CmdResult<TodoView>> write_and_view(const ToolboxContextGeneric& ctx, const std::string& id,
                                                   const TodoPayload& payload, std::int64_t edited_at_ms) {
  SORVANE_CO_TRY(co_await write_sealed_todo(ctx, id, payload, edited_at_ms));
  ctx.wake_sync();
  auto row = co_await get_toolbox_row(ctx.pool, ToolboxKind::todos, id);
  if (!row) co_return std::unexpected(cmd_error_local_db(row.error()));
  if (!*row) co_return std::unexpected(cmd_error_internal("写后读缺行"));
  TodoPayload bound = payload;
  bound.id = id;
  co_return todo_view_from_row(**row, bound);
}

// Frame for the commands that open payloads: context, user, token, session.
struct Framed {
  ContextGuard ctx;
  encryption::AccessToken token;
};
asio::awaitable<CmdResult<Framed>> framed(const ToolboxStateSlot& slot, const Auth& auth,
                                         std::string_view expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(slot, expected_user_id));
  encryption::AccessToken token = co_await best_effort_token(auth);
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  co_return Framed{std::move(ctx), std::move(token)};
}

std::string base36(std::uint64_t v, std::size_t width) {
  std::string out(width, '0');
  for (std::size_t i = width; i-- > 0 && v > 0; v /= 36) out[i] = kSortDigits[v % 36];
  return out;
}

}  // namespace

Task<std::vector<TodoView>> toolbox_todo_list(Slot slot, Auth auth, std::string expected_user_id) {
  auto f = SORVANE_CO_TRY(co_await framed(*slot, auth, expected_user_id));
  auto todos = SORVANE_CO_TRY(co_await load_todo_rows(*f.ctx, f.token));
  std::vector<TodoView> active, completed, placeholders;
  for (const LoadedTodo& t : todos) {
    if (!t.payload) {
      placeholders.push_back(placeholder_todo_view(t.row));
    } else if (t.payload->archived_at_ms) {
      continue;
    } else if (t.payload->is_completed) {
      completed.push_back(todo_view_from_row(t.row, *t.payload));
    } else {
      active.push_back(todo_view_from_row(t.row, *t.payload));
    }
  }
  std::ranges::sort(active, [](const TodoView& a, const TodoView& b) {
    return std::tie(a.sort_key, a.id) < std::tie(b.sort_key, b.id);
  });
  std::ranges::sort(completed, [](const TodoView& a, const TodoView& b) {
    if (a.completed_at_ms.has_value() != b.completed_at_ms.has_value()) return a.completed_at_ms.has_value();
    if (a.completed_at_ms != b.completed_at_ms) return *a.completed_at_ms > *b.completed_at_ms;
    return a.id < b.id;
  });
  std::vector<TodoView> out = std::move(active);
  out.insert(out.end(), std::make_move_iterator(completed.begin()), std::make_move_iterator(completed.end()));
  out.insert(out.end(), std::make_move_iterator(placeholders.begin()), std::make_move_iterator(placeholders.end()));
  co_return commit_toolbox_result(*f.ctx, std::move(out));
}

Task<TodoView> toolbox_todo_upsert(Slot slot, Auth auth, std::string expected_user_id, TodoUpsertArgs args) {
  auto f = SORVANE_CO_TRY(co_await framed(*slot, auth, expected_user_id));
  const ToolboxContextGeneric& ctx = *f.ctx;
  const std::int64_t now = now_ms(ctx);
  const std::string_view title = text::trim_unicode(args.title);
  if (title.empty()) co_return std::unexpected(cmd_error_invalid_argument("待办内容不能为空"));
  if (scalar_count(title) > 500) co_return std::unexpected(cmd_error_invalid_argument("待办内容最长 500 字符"));

  auto records = co_await ctx.records_lock->lock();
  std::string id;
  TodoPayload payload;
  std::int64_t edited_at_ms = now;
  if (args.id) {
    auto todo = SORVANE_CO_TRY(co_await read_todo(ctx, *args.id, f.token, kEditTexts));
    id = std::move(todo.row.id);
    payload = std::move(todo.payload);
    payload.title = std::string(title);
    payload.schema = 1;
    edited_at_ms = next_edit_time(now, todo.row.edited_at_ms);
  } else {
    auto todos = SORVANE_CO_TRY(co_await load_todo_rows(ctx, f.token));
    auto key = SORVANE_CO_TRY(key_after_active(todos));
    id = ids::new_uuid_v7(ctx.clock->wall_now()).to_string();
    payload = TodoPayload{id, 1, std::string(title), false, std::move(key), now, std::nullopt, std::nullopt};
  }
  auto view = SORVANE_CO_TRY(co_await write_and_view(ctx, id, payload, edited_at_ms));
  records.unlock();
  co_return commit_toolbox_result(ctx, std::move(view));
}

Task<TodoView> toolbox_todo_toggle(Slot slot, Auth auth, std::string expected_user_id, ToolboxIdArgs args) {
  auto f = SORVANE_CO_TRY(co_await framed(*slot, auth, expected_user_id));
  const ToolboxContextGeneric& ctx = *f.ctx;
  const std::int64_t now = now_ms(ctx);
  auto records = co_await ctx.records_lock->lock();
  auto todo = SORVANE_CO_TRY(co_await read_todo(ctx, args.id, f.token, kToggleTexts));
  TodoPayload& p = todo.payload;
  if (p.is_completed) {
    auto todos = SORVANE_CO_TRY(co_await load_todo_rows(ctx, f.token));
    p.sort_key = SORVANE_CO_TRY(key_after_active(todos));
    p.is_completed = false;
    p.completed_at_ms.reset();
  } else {
    p.is_completed = true;
    p.completed_at_ms = now;
  }
  p.schema = 1;
  auto view = SORVANE_CO_TRY(co_await write_and_view(ctx, todo.row.id, p, next_edit_time(now, todo.row.edited_at_ms)));
  records.unlock();
  co_return commit_toolbox_result(ctx, std::move(view));
}

Task<void> toolbox_todo_delete(Slot slot, std::string expected_user_id, ToolboxIdArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  {
    auto records = co_await ctx->records_lock->lock();
    SORVANE_CO_TRY(co_await delete_toolbox_record(*ctx, ToolboxKind::todos, args.id, now));
  }
  co_return commit_toolbox_done(*ctx);
}

Task<std::uint32_t> toolbox_todo_archive_completed(Slot slot, Auth auth, std::string expected_user_id) {
  auto f = SORVANE_CO_TRY(co_await framed(*slot, auth, expected_user_id));
  const ToolboxContextGeneric& ctx = *f.ctx;
  const std::int64_t now = now_ms(ctx);
  auto records = co_await ctx.records_lock->lock();
  auto todos = SORVANE_CO_TRY(co_await load_todo_rows(ctx, f.token));
  std::uint32_t archived = 0;
  for (LoadedTodo& t : todos) {
    if (!t.payload || !t.payload->is_completed || t.payload->archived_at_ms) continue;
    t.payload->archived_at_ms = now;
    t.payload->schema = 1;
    SORVANE_CO_TRY(co_await write_sealed_todo(ctx, t.row.id, *t.payload, next_edit_time(now, t.row.edited_at_ms)));
    ++archived;
  }
  records.unlock();
  if (archived > 0) ctx.wake_sync();
  co_return commit_toolbox_result(ctx, archived);
}

Task<TodoArchivePage> toolbox_todo_archive_list(Slot slot, Auth auth, std::string expected_user_id,
                                                ArchiveListArgs args) {
  auto f = SORVANE_CO_TRY(co_await framed(*slot, auth, expected_user_id));
  const ToolboxContextGeneric& ctx = *f.ctx;
  ArchiveWindow window;
  if (args.mode == "day") {
    window = day_window_utc8(args.anchor_ms);
  } else if (args.mode == "week") {
    window = week_window_utc8(args.anchor_ms);
  } else if (args.mode == "month") {
    window = month_window_utc8(args.anchor_ms);
  } else {
    co_return std::unexpected(cmd_error_invalid_argument("未知归档范围 mode: " + args.mode));
  }
  // Only the lower bound narrows: a todo's row may be edited long after it
  // was archived and must still be listed in its period.
  auto rows = co_await list_toolbox_rows_in_range(ctx.pool, ToolboxKind::todos, window.from_ms,
                                                  std::numeric_limits<std::int64_t>::max());
  if (!rows) co_return std::unexpected(cmd_error_local_db(rows.error()));
  TodoArchivePage page{window.from_ms, window.to_ms, window.prev_anchor_ms, window.next_anchor_ms, {}};
  for (const SyncRow& row : *rows) {
    auto plain = SORVANE_CO_TRY(co_await open_toolbox_payload(ctx, row, encryption::kToolboxTodoPayloadLabel, f.token));
    if (!plain) continue;
    auto payload = read_payload<TodoPayload>(*plain);
    if (!payload || (payload->id && *payload->id != row.id) || !payload->archived_at_ms) continue;
    if (*payload->archived_at_ms < window.from_ms || *payload->archived_at_ms >= window.to_ms) continue;
    page.items.push_back(todo_view_from_row(row, *payload));
  }
  std::ranges::sort(page.items, [](const TodoView& a, const TodoView& b) {
    if (*a.archived_at_ms != *b.archived_at_ms) return *a.archived_at_ms > *b.archived_at_ms;
    return a.id < b.id;
  });
  co_return commit_toolbox_result(ctx, std::move(page));
}

Task<void> toolbox_todo_reorder(Slot slot, Auth auth, std::string expected_user_id, TodoReorderArgs args) {
  auto f = SORVANE_CO_TRY(co_await framed(*slot, auth, expected_user_id));
  const ToolboxContextGeneric& ctx = *f.ctx;
  const std::int64_t now = now_ms(ctx);
  auto records = co_await ctx.records_lock->lock();
  auto todos = SORVANE_CO_TRY(co_await load_todo_rows(ctx, f.token));

  std::vector<LoadedTodo*> active;
  for (LoadedTodo& t : todos) {
    if (is_active(t)) active.push_back(&t);
  }
  std::ranges::sort(active, [](const LoadedTodo* a, const LoadedTodo* b) {
    return std::tie(a->payload->sort_key, a->row.id) < std::tie(b->payload->sort_key, b->row.id);
  });
  auto find = [&](const std::string& id) {
    return std::ranges::find_if(active, [&](const LoadedTodo* t) { return t->row.id == id; });
  };
  auto moved = find(args.id);
  if (moved == active.end()) co_return std::unexpected(cmd_ctx::cmd_error_not_found("待办不存在或不在活动列表"));
  std::optional<std::string> lower, upper;
  if (args.before_id) {
    auto it = find(*args.before_id);
    if (it == active.end()) co_return std::unexpected(cmd_error_invalid_argument("before_id 不在活动列表"));
    lower = (*it)->payload->sort_key;
  }
  if (args.after_id) {
    auto it = find(*args.after_id);
    if (it == active.end()) co_return std::unexpected(cmd_error_invalid_argument("after_id 不在活动列表"));
    upper = (*it)->payload->sort_key;
  }
  auto key = sort_key_between(lower.value_or(""), upper);
  if (!key) co_return std::unexpected(cmd_error_invalid_argument("重排邻居次序非法（before ≥ after）"));

  if (key->size() <= kMaxSortKey) {
    LoadedTodo& t = **moved;
    t.payload->sort_key = *key;
    t.payload->schema = 1;
    SORVANE_CO_TRY(co_await write_sealed_todo(ctx, t.row.id, *t.payload, next_edit_time(now, t.row.edited_at_ms)));
    records.unlock();
    ctx.wake_sync();
    co_return commit_toolbox_done(ctx);
  }

  // Rebalance: fresh keys of one width for the whole active list, in the
  // requested order.
  LoadedTodo* target = *moved;
  active.erase(moved);
  const std::size_t m = active.size();
  auto place = active.end();
  if (args.before_id) {
    auto it = find(*args.before_id);
    place = it == active.end() ? active.end() : it + 1;
  } else if (args.after_id) {
    auto it = find(*args.after_id);
    place = it == active.end() ? active.begin() : it;
  }
  active.insert(place, target);
  std::size_t width = 2;
  std::uint64_t span = 36 * 36;
  while (m > 33 && span < 36 * (static_cast<std::uint64_t>(m) + 3)) {
    ++width;
    span *= 36;
  }
  const std::uint64_t step = span / (m + 3) / 36 * 36;

  // Every todo is sealed first and then written in one transaction, so that
  // a failure leaves the old order whole.
  std::vector<std::pair<std::string, std::int64_t>> ids;
  std::vector<SealedColumns> sealed;
  for (std::size_t i = 0; i < active.size(); ++i) {
    LoadedTodo& t = *active[i];
    t.payload->sort_key = base36((i + 1) * step + 1, width);
    t.payload->schema = 1;
    sealed.push_back(SORVANE_CO_TRY(co_await seal_todo(ctx, t.row.id, *t.payload)));
    ids.emplace_back(t.row.id, next_edit_time(now, t.row.edited_at_ms));
  }
  auto written = co_await ctx.pool.write([&](db::Connection& c) -> db::Result<void> {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SORVANE_TRY(upsert_toolbox_row_in(c, ToolboxKind::todos, ids[i].first, ids[i].second, sealed[i]));
    }
    return {};
  });
  if (!written) co_return std::unexpected(cmd_error_local_db(written.error()));
  records.unlock();
  ctx.wake_sync();
  SLOG_INFO(kCommandsLogTarget, "sort_key 间隙耗尽 → 活动列表 rebalance（批量常规编辑）", {"n", active.size()});
  co_return commit_toolbox_done(ctx);
}

}  // namespace sorvane::toolbox

// Todos, custom reminders, their storage and their sealing.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/records.hpp"
#include "feature/toolbox/testing.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;

class RecordsTest : public ToolboxTest {
 protected:
  template <class T>
  std::string err(const CmdResult<T>& r) {
    return r ? std::string("ok") : r.error().code + " " + r.error().message;
  }
  const std::string user_{kUser};

  TodoView add_todo(std::string title) {
    auto v = run([&] { return toolbox_todo_upsert(slot_, nullptr, user_, {std::nullopt, std::move(title)}); });
    EXPECT_TRUE(v) << err(v);
    return v ? *v : TodoView{};
  }
  std::vector<TodoView> todos() {
    auto v = run([&] { return toolbox_todo_list(slot_, nullptr, user_); });
    EXPECT_TRUE(v) << err(v);
    return v ? *v : std::vector<TodoView>{};
  }
  // A row written as if the service had already seen it.
  void set_sync_state(ToolboxKind kind, std::string_view id, std::int64_t revision, std::int64_t dirty) {
    ASSERT_TRUE(exec_script("UPDATE " + std::string(table_of(kind)) + " SET revision = " + std::to_string(revision) +
                            ", local_dirty = " + std::to_string(dirty) + " WHERE id = '" + std::string(id) + "'"));
  }
  std::string file_bytes() {
    std::string all;
    for (const char* name : {"data.db", "data.db-wal"}) {
      std::ifstream in(dir_.path() / name, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
};

TEST_F(RecordsTest, DeletingRemovesOrLeavesATombstone) {
  const TodoView never_pushed = add_todo("a");
  const TodoView synced = add_todo("b");
  const TodoView clean_rev0 = add_todo("c");
  const TodoView rejected = add_todo("d");
  set_sync_state(ToolboxKind::todos, synced.id, 4, 0);
  set_sync_state(ToolboxKind::todos, clean_rev0.id, 0, 0);
  set_sync_state(ToolboxKind::todos, rejected.id, 0, 2);
  set_now(synced.edited_at_ms - 5000);  // the clock went back
  for (const TodoView& t : {never_pushed, synced, clean_rev0, rejected}) {
    EXPECT_TRUE(run([&] { return toolbox_todo_delete(slot_, user_, {t.id}); })) << t.title;
  }
  EXPECT_FALSE(row(ToolboxKind::todos, never_pushed.id));
  EXPECT_FALSE(row(ToolboxKind::todos, rejected.id));
  const auto tomb = row(ToolboxKind::todos, synced.id);
  ASSERT_TRUE(tomb);
  EXPECT_TRUE(tomb->deleted);
  EXPECT_EQ(tomb->local_dirty, 1);
  EXPECT_EQ(tomb->revision, 4);
  EXPECT_FALSE(tomb->payload_ciphertext);
  EXPECT_EQ(tomb->edited_at_ms, synced.edited_at_ms + 1);
  EXPECT_TRUE(row(ToolboxKind::todos, clean_rev0.id)->deleted);
  EXPECT_TRUE(todos().empty());

  EXPECT_TRUE(run([&] { return toolbox_todo_delete(slot_, user_, {synced.id}); })) << "a tombstone deletes again";
  EXPECT_EQ(err(run([&] { return toolbox_todo_delete(slot_, user_, {never_pushed.id}); })), "not_found 记录不存在");
  EXPECT_EQ(err(run([&] { return toolbox_todo_upsert(slot_, nullptr, user_, {synced.id, "x"}); })),
            "internal 待办数据损坏（无法解密），不可编辑");
  EXPECT_EQ(err(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {synced.id}); })),
            "internal 待办数据损坏（无法解密），不可操作");
  EXPECT_EQ(err(run([&] { return toolbox_todo_upsert(slot_, nullptr, user_, {"", "x"}); })), "not_found 待办不存在");

  // An upsert revives a tombstone with its revision.
  const SealedColumns revived = seal("{}", encryption::kToolboxTodoPayloadLabel);
  ASSERT_TRUE(run([&] { return upsert_toolbox_row(*pool_, ToolboxKind::todos, synced.id, 9, revived); }));
  EXPECT_EQ(row(ToolboxKind::todos, synced.id)->revision, 4);
  EXPECT_FALSE(row(ToolboxKind::todos, synced.id)->deleted);
}

TEST_F(RecordsTest, RangeQueryBoundsAndOrder) {
  for (auto [id, at] : std::initializer_list<std::pair<const char*, std::int64_t>>{
           {"b", 10}, {"a", 10}, {"c", 20}, {"d", 9}, {"e", 30}}) {
    const SealedColumns sealed = seal("{}", encryption::kToolboxSessionPayloadLabel);
    ASSERT_TRUE(run([&] { return upsert_toolbox_row(*pool_, ToolboxKind::sessions, id, at, sealed); }));
  }
  auto rows = run([&] { return list_toolbox_rows_in_range(*pool_, ToolboxKind::sessions, 10, 30); });
  ASSERT_TRUE(rows);
  std::vector<std::string> ids;
  for (const SyncRow& r : *rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(RecordsTest, TodoTitlesAndTheListOrder) {
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += "待";
  EXPECT_EQ(err(run([&] { return toolbox_todo_upsert(slot_, nullptr, user_, {std::nullopt, " \n\t"}); })),
            "invalid_argument 待办内容不能为空");
  EXPECT_EQ(err(run([&] { return toolbox_todo_upsert(slot_, nullptr, user_, {std::nullopt, five_hundred + "办"}); })),
            "invalid_argument 待办内容最长 500 字符");
  const TodoView first = add_todo(five_hundred);
  EXPECT_EQ(first.sort_key, "i");
  EXPECT_EQ(first.dirty, 1);
  const TodoView second = add_todo("  word \n");
  EXPECT_EQ(second.title, "word");
  EXPECT_EQ(second.sort_key, "r");
  const TodoView third = add_todo("third");

  set_now(now() + 1000);
  ASSERT_TRUE(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {first.id}); }));
  set_now(now() + 1000);
  ASSERT_TRUE(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {third.id}); }));
  // A row that does not open lists last.
  const SealedColumns foreign = seal("{}", encryption::kToolboxReminderPayloadLabel);
  ASSERT_TRUE(run([&] { return upsert_toolbox_row(*pool_, ToolboxKind::todos, "zz-broken", 1, foreign); }));
  auto list = todos();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, second.id);
  EXPECT_EQ(list[1].id, third.id) << "completed newest first";
  EXPECT_EQ(list[2].id, first.id);
  EXPECT_TRUE(list[3].placeholder);
  EXPECT_EQ(list[3].title, "⟨已加密⟩");

  auto back = run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {first.id}); });
  ASSERT_TRUE(back);
  EXPECT_GT(back->sort_key, second.sort_key) << "un-completing moves it after every active todo";
  EXPECT_FALSE(back->completed_at_ms);
}

TEST_F(RecordsTest, SealedPayloadsGuardTheirSizeRowAndTable) {
  TodoPayload p{std::nullopt, 1, "", false, "i", 1, std::nullopt, std::nullopt};
  const std::size_t overhead = serialize_todo_payload(TodoPayload{"0190f3a2-7b1c-7def-8a00-1234567890ab", 1, "", false,
                                                                  "i", 1, std::nullopt, std::nullopt})
                                   .size();
  p.title = std::string(kMaxPayloadBytes - overhead, 'x');
  const std::string id = "0190f3a2-7b1c-7def-8a00-1234567890ab";
  auto write = [&](const TodoPayload& payload) {
    return run([&]() -> Task<void> {
      auto ctx = co_await slot_->read();
      co_return co_await write_sealed_todo(*ctx, id, payload, 5);
    });
  };
  EXPECT_TRUE(write(p));
  p.title += "x";
  EXPECT_EQ(err(write(p)), "invalid_argument 待办过大（密文上限 16 KiB）");

  // Copied into another row, or from another table, a payload is a placeholder.
  const SyncRow original = *row(ToolboxKind::todos, id);
  ASSERT_TRUE(run([&] {
    return upsert_toolbox_row(*pool_, ToolboxKind::todos, "0190f3a2-0000-7def-8a00-1234567890ab", 6,
                              SealedColumns{*original.payload_ciphertext, *original.payload_nonce, 1});
  }));
  ASSERT_TRUE(exec_script("UPDATE toolbox_todos_local SET payload_nonce = NULL WHERE id = 'zz'"));
  auto list = todos();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].placeholder);
  EXPECT_TRUE(list[1].placeholder);
  EXPECT_EQ(logged("todo payload 行绑定不符（密文换行？）→ 占位降级"), 1u);

  // A key version this device cannot obtain fails the whole list.
  ASSERT_TRUE(exec_script("UPDATE toolbox_todos_local SET dek_version = 7 WHERE id = '" + id + "'"));
  auto failed = run([&] { return toolbox_todo_list(slot_, nullptr, user_); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "encryption_error");
  EXPECT_TRUE(failed.error().message.starts_with("focus enc: key_manager: ")) << failed.error().message;
}

TEST_F(RecordsTest, CustomReminderLimits) {
  std::string twenty, fifty;
  for (int i = 0; i < 20; ++i) twenty += "提";
  for (int i = 0; i < 50; ++i) fifty += "话";
  struct Case {
    std::string name, message;
    const char* want;
  } cases[] = {
      {" ", "m", "invalid_argument 提醒名称与提示话语均不能为空"},
      {"", std::string(60, 'm'), "invalid_argument 提醒名称与提示话语均不能为空"},
      {twenty + "提", "m", "invalid_argument 提醒名称最长 20 字符"},
      {"n", fifty + "话", "invalid_argument 提示话语最长 50 字符"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err(run([&] { return toolbox_reminders_add(slot_, user_, {c.name, c.message}); })), c.want) << c.want;
  }
  std::vector<ReminderView> added;
  for (int i = 0; i < 8; ++i) {
    auto v = run([&] { return toolbox_reminders_add(slot_, user_, {i == 0 ? " " + twenty + " " : "r", fifty}); });
    ASSERT_TRUE(v) << err(v);
    added.push_back(*v);
  }
  EXPECT_EQ(added[0].name, twenty);
  EXPECT_EQ(added[0].dirty, 1);
  EXPECT_EQ(added[0].created_at_ms, added[0].edited_at_ms);
  EXPECT_EQ(err(run([&] { return toolbox_reminders_add(slot_, user_, {"n", "m"}); })),
            "invalid_argument 自定义提醒最多 8 条");
  EXPECT_TRUE(run([&] { return toolbox_reminders_delete(slot_, user_, {added[3].id}); }));
  EXPECT_TRUE(engine_->change_signal().take_permit()) << "the engine revalidates its references";
  EXPECT_TRUE(run([&] { return toolbox_reminders_add(slot_, user_, {"n", "m"}); }));
}

TEST_F(RecordsTest, TwoAddsCannotPassTheLimitTogether) {
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(run([&] { return toolbox_reminders_add(slot_, user_, {"n", "m"}); }));
  auto results = run([&]() -> boost::asio::awaitable<int> {
    std::vector<async::JoinHandle<CmdResult<ReminderView>>> adds;
    for (int i = 0; i < 6; ++i) {
      adds.push_back(async::spawn(rt_.executor(), "add", [&] { return toolbox_reminders_add(slot_, user_, {"n", "m"}); }));
    }
    int ok = 0;
    for (auto& a : adds) ok += (co_await a.join()).value().has_value();
    co_return ok;
  });
  EXPECT_EQ(results, 1);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM toolbox_reminders_local WHERE deleted = 0")[0], 8);
}

TEST_F(RecordsTest, ReminderListPutsPlaceholdersFirstAndKeepsTheTextSealed) {
  set_now(2000);
  auto late = run([&] { return toolbox_reminders_add(slot_, user_, {"Water", "Drink up"}); });
  set_now(1000);
  auto early = run([&] { return toolbox_reminders_add(slot_, user_, {"Stretch", "Stand up"}); });
  ASSERT_TRUE(late && early);
  // Payload of `late` copied into a row of its own.
  const SyncRow r = *row(ToolboxKind::reminders, late->id);
  ASSERT_TRUE(run([&] {
    return upsert_toolbox_row(*pool_, ToolboxKind::reminders, "00-copy", 5,
                              SealedColumns{*r.payload_ciphertext, *r.payload_nonce, 1});
  }));
  auto list = run([&] { return toolbox_reminders_list(slot_, nullptr, user_); });
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "00-copy");
  EXPECT_TRUE((*list)[0].placeholder);
  EXPECT_EQ((*list)[1].name, "Stretch");
  EXPECT_EQ((*list)[2].name, "Water");
  for (const char* secret : {"Drink up", "Stand up", "Stretch"}) {
    EXPECT_EQ(file_bytes().find(secret), std::string::npos) << secret;
    EXPECT_FALSE(capture_.contains(secret)) << secret;
  }
}

TEST_F(RecordsTest, ConcurrentTogglesBothCount) {
  const TodoView t = add_todo("t");
  run([&]() -> boost::asio::awaitable<void> {
    auto a = async::spawn(rt_.executor(), "a", [&] { return toolbox_todo_toggle(slot_, nullptr, user_, {t.id}); });
    auto b = async::spawn(rt_.executor(), "b", [&] { return toolbox_todo_toggle(slot_, nullptr, user_, {t.id}); });
    EXPECT_TRUE((co_await a.join()).value());
    EXPECT_TRUE((co_await b.join()).value());
  });
  EXPECT_FALSE(todos()[0].is_completed) << "the second toggle saw the first";
}

}  // namespace
}  // namespace sorvane::toolbox

// Reordering and archiving todos.

#include <gtest/gtest.h>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/records.hpp"
#include "feature/toolbox/testing.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;

class TodoOrderTest : public ToolboxTest {
 protected:
  template <class T>
  std::string err(const CmdResult<T>& r) {
    return r ? std::string("ok") : r.error().code + " " + r.error().message;
  }
  const std::string user_{kUser};

  std::vector<std::string> add(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      auto v = run([&] { return toolbox_todo_upsert(slot_, nullptr, user_, {std::nullopt, "t" + std::to_string(i)}); });
      EXPECT_TRUE(v);
      ids.push_back(v->id);
    }
    return ids;
  }
  std::vector<TodoView> list() { return *run([&] { return toolbox_todo_list(slot_, nullptr, user_); }); }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const TodoView& t : list()) out.push_back(t.sort_key);
    return out;
  }
  std::vector<std::string> order() {
    std::vector<std::string> out;
    for (const TodoView& t : list()) out.push_back(t.id);
    return out;
  }
  CmdResult<void> move(std::string id, std::optional<std::string> before, std::optional<std::string> after) {
    return run([&] { return toolbox_todo_reorder(slot_, nullptr, user_, {id, before, after}); });
  }
};

TEST_F(TodoOrderTest, MovesBetweenNeighbours) {
  auto ids = add(3);  // keys i, r, v
  ASSERT_TRUE(move(ids[2], std::nullopt, ids[0]));
  EXPECT_EQ(keys(), (std::vector<std::string>{"9", "i", "r"}));
  ASSERT_TRUE(move(ids[0], ids[1], std::nullopt));
  EXPECT_EQ(order(), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
  ASSERT_TRUE(move(ids[1], std::nullopt, std::nullopt));
  EXPECT_EQ(list()[1].sort_key, "i");

  EXPECT_EQ(err(move("nope", std::nullopt, std::nullopt)), "not_found 待办不存在或不在活动列表");
  EXPECT_EQ(err(move(ids[0], "nope", std::nullopt)), "invalid_argument before_id 不在活动列表");
  EXPECT_EQ(err(move(ids[0], std::nullopt, "nope")), "invalid_argument after_id 不在活动列表");
  // ids[1] and ids[0] both hold "i" now... use the list as it stands.
  auto now_list = list();
  EXPECT_EQ(err(move(now_list[0].id, now_list[2].id, now_list[1].id)),
            "invalid_argument 重排邻居次序非法（before ≥ after）");
  ASSERT_TRUE(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {ids[2]}); }));
  EXPECT_EQ(err(move(ids[2], std::nullopt, std::nullopt)), "not_found 待办不存在或不在活动列表");
}

TEST_F(TodoOrderTest, RebalancesTenAndFortyTodos) {
  for (int n : {10, 40}) {
    ASSERT_TRUE(exec_script("DELETE FROM toolbox_todos_local"));
    auto ids = add(n);
    // Push the first todo's key to 24 characters at the top, then one more.
    for (int i = 0; i < 143; ++i) ASSERT_TRUE(move(ids[0], std::nullopt, order()[0]));
    EXPECT_EQ(list()[0].sort_key.size(), 24u);
    const std::int64_t before = list()[5].edited_at_ms;
    ASSERT_TRUE(move(ids[1], std::nullopt, ids[0]));
    EXPECT_EQ(logged("sort_key 间隙耗尽 → 活动列表 rebalance（批量常规编辑）"), n == 10 ? 1u : 2u);
    auto k = keys();
    EXPECT_EQ(order()[0], ids[1]);
    EXPECT_EQ(order()[1], ids[0]);
    if (n == 10) {
      EXPECT_EQ(k.front(), "31");
      EXPECT_EQ(k.back(), "u1");
    } else {
      EXPECT_EQ(k.front(), "0u1");
    }
    EXPECT_GT(list()[5].edited_at_ms, before);
  }
}

TEST_F(TodoOrderTest, AFailedRebalanceKeepsTheOldOrder) {
  auto ids = add(5);
  for (int i = 0; i < 143; ++i) ASSERT_TRUE(move(ids[0], std::nullopt, order()[0]));
  const auto keys_before = keys();
  ASSERT_TRUE(exec_script("CREATE TRIGGER refuse_third BEFORE UPDATE ON toolbox_todos_local WHEN NEW.id = '" + ids[3] +
                          "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r = move(ids[1], std::nullopt, ids[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(keys(), keys_before);
}

TEST_F(TodoOrderTest, ArchivingAndTheArchiveWindows) {
  auto ids = add(4);
  const std::int64_t t0 = day_start_ms_utc8({2024, 3, 15}) + 23 * 3'600'000 + 59 * 60'000;  // 23:59 UTC+8
  set_now(t0 - 10'000);
  for (int i : {0, 1, 2}) ASSERT_TRUE(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {ids[i]}); }));
  set_now(t0 - 5000);
  EXPECT_EQ(*run([&] { return toolbox_todo_archive_completed(slot_, nullptr, user_); }), 3u);
  set_now(t0);
  ASSERT_TRUE(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {ids[3]}); }));
  EXPECT_EQ(*run([&] { return toolbox_todo_archive_completed(slot_, nullptr, user_); }), 1u);
  EXPECT_EQ(*run([&] { return toolbox_todo_archive_completed(slot_, nullptr, user_); }), 0u);
  EXPECT_TRUE(list().empty());

  // Un-completing an archived todo keeps it in its period; so does an edit
  // long after the period.
  set_now(t0 + 30LL * kDayMs);
  ASSERT_TRUE(run([&] { return toolbox_todo_toggle(slot_, nullptr, user_, {ids[0]}); }));
  auto day = run([&] { return toolbox_todo_archive_list(slot_, nullptr, user_, {"day", t0}); });
  ASSERT_TRUE(day);
  EXPECT_EQ(day->from_ms, day_start_ms_utc8({2024, 3, 15}));
  EXPECT_EQ(day->next_anchor_ms, day->to_ms);
  ASSERT_EQ(day->items.size(), 4u);
  EXPECT_EQ(day->items[0].id, ids[3]) << "newest archive first";
  auto next = run([&] { return toolbox_todo_archive_list(slot_, nullptr, user_, {"day", day->next_anchor_ms}); });
  EXPECT_TRUE(next->items.empty());
  EXPECT_EQ(err(run([&] { return toolbox_todo_archive_list(slot_, nullptr, user_, {"Day", t0}); })),
            "invalid_argument 未知归档范围 mode: Day");
}

}  // namespace
}  // namespace sorvane::toolbox

#include "feature/focus/commands/context.hpp"

#include <gtest/gtest.h>

#include "app/assembly/slots.hpp"
#include "feature/focus/commands/status_commands.hpp"
#include "feature/focus/db/local_db.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
using Ctx = std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>;

// The commands follow what sign-in assembly publishes in its focus slot: not
// ready before, one context per published account (and sync loop), the
// account database brought past the first version of its tables.
TEST(AssemblyContextSource, FollowsTheSlotThatSignInFills) {
  fs::testing::TempDir dir;
  async::Runtime rt;
  auto clock = std::make_shared<async::ManualClock>();
  // Sign-in opens the file with the first version of the focus tables only.
  auto pool = async::run_test(rt, [&]() -> awaitable<std::expected<sorvane::db::Pool, db::FocusDbError>> {
    co_return co_await db::open_local_db(dir.file("data.db"), db::LocalDbEnv{rt.blocking(), clock, {}});
  });
  ASSERT_TRUE(pool) << pool.error().display();
  auto source = std::make_shared<AssemblyContextSource>(nullptr);
  auto context = [&] { return async::run_test(rt, [&] { return source->context(); }); };
  const auto not_ready = [](const Ctx& c) { return !c && c.error().code == "not_ready"; };

  EXPECT_TRUE(not_ready(context()));
  auto slot = std::make_shared<assembly::FocusStateSlot>();
  source->bind_slot(slot);
  EXPECT_TRUE(not_ready(context()));

  int changed = 0;
  auto publish = [&](async::CancellationToken token) {
    assembly::FocusContext published{.account_dir = dir.path(),
                                     .pool = *pool,
                                     .adapter = nullptr,
                                     .transport = nullptr,
                                     .focus_token = std::move(token),
                                     .pipeline = {},
                                     .records_changed = [&] { ++changed; },
                                     .history_permit = nullptr,
                                     .restore_service = nullptr,
                                     .backup_service = nullptr,
                                     .user = *ids::Uuid::parse("0b6bd7e0-3333-4ccc-8ccc-0000000000d2"),
                                     .device = *ids::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001"),
                                     .utc_offset_minutes = 480};
    async::run_test(rt, [&]() -> awaitable<int> {
      co_await slot->publish(std::move(published));
      co_return 0;
    });
  };
  publish(async::CancellationToken{});
  auto first = context();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->user_id, "0b6bd7e0-3333-4ccc-8ccc-0000000000d2");
  EXPECT_EQ((*first)->device_id, "aaaaaaaa-0000-4000-8000-000000000001");
  EXPECT_EQ((*first)->utc_offset_minutes, 480);
  (*first)->records_changed();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(*context(), *first);

  // The session's sync loop: its status is what the commands read and wake.
  auto status = std::make_shared<sync::FocusSyncLoopStatus>();
  source->bind_sync_status(status);
  auto with_loop = context();
  ASSERT_TRUE(with_loop);
  EXPECT_EQ((*with_loop)->sync_status, status);
  ASSERT_TRUE(async::run_test(rt, [&] { return focus_force_sync(source); }));
  EXPECT_TRUE(status->wakeup().take_permit());

  // Another sign-in publishes another context; sign-out empties the slot.
  publish(async::CancellationToken{});
  auto second = context();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *with_loop);
  EXPECT_NE((*second)->restore_lock, (*with_loop)->restore_lock);
  async::run_test(rt, [&]() -> awaitable<int> {
    co_await slot->clear();
    co_return 0;
  });
  EXPECT_TRUE(not_ready(context()));
  async::run_test(rt, [&]() -> awaitable<int> {
    co_await pool->close(std::chrono::seconds(5));
    co_return 0;
  });
}

}  // namespace
}  // namespace sorvane::focus::commands

#include "feature/focus/waits/waits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::focus {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

class FocusWaits : public ::testing::Test {
 public:
  async::Runtime rt{async::Runtime::Options{.workers = 2, .blocking_threads = 1}};
  async::ManualClock clock;
};

awaitable<int> ready(int v) { co_return v; }

TEST_F(FocusWaits, CancellationWinsOverAReadyOperation) {
  async::CancellationToken token;
  auto [first, late] = async::run_test(rt, [&]() -> awaitable<std::pair<std::size_t, std::size_t>> {
    auto a = co_await cancellable(token, ready(5));
    token.cancel();
    auto b = co_await cancellable(token, ready(6));
    co_return std::pair{a.index(), b.index()};
  });
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(late, 0u);
}

TEST_F(FocusWaits, TickDueTogetherWithCancellationIsCancelled) {
  async::CancellationToken token;
  TickInterval interval(clock, 1s);
  auto [first, second] = async::run_test(rt, [&]() -> awaitable<std::pair<std::size_t, std::size_t>> {
    auto a = co_await wait_tick_or_cancel(token, interval);  // the first tick is due at once
    clock.advance(1s);
    token.cancel();
    auto b = co_await wait_tick_or_cancel(token, interval);
    co_return std::pair{a.index(), b.index()};
  });
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 0u);
}

TEST_F(FocusWaits, WatermarkChangeWinsOverAReadyToken) {
  async::CancellationToken token;
  auto outcome = async::run_test(rt, [&]() -> awaitable<std::size_t> {
    auto r = co_await wait_for_watermark_change_or_cancel<std::string>(
        token, []() -> awaitable<void> { co_return; }, []() -> awaitable<std::string> { co_return "token"; });
    co_return r.index();
  });
  EXPECT_EQ(outcome, 1u);
  auto token_only = async::run_test(rt, [&]() -> awaitable<std::string> {
    async::Notify never;
    auto r = co_await wait_for_watermark_change_or_cancel<std::string>(
        token, [&]() -> awaitable<void> { co_await never.notified(); },
        []() -> awaitable<std::string> { co_return "token"; });
    co_return r.index() == 2 ? std::get<2>(r) : std::string("other");
  });
  EXPECT_EQ(token_only, "token");
}

TEST_F(FocusWaits, PermitsWakeUpsAndDeadlines) {
  async::Semaphore none(0);
  async::CancellationToken token;
  auto outcomes = async::run_test(rt, [&]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    async::Semaphore one(1);
    auto p = co_await cancellable_permit(token, one);
    out.push_back(static_cast<int>(p.index()));
    async::Notify wake;
    wake.notify_one();
    out.push_back(static_cast<int>(co_await wait_wake_cancel_or_deadline(wake, token, clock, clock.now() + 1h)));
    out.push_back(
        static_cast<int>(co_await wait_wake_cancel_or_deadline(wake, token, clock, clock.now() - 1s)));
    async::CancellationToken ended;
    ended.cancel();
    out.push_back(static_cast<int>((co_await cancellable_permit(ended, none)).index()));
    co_return out;
  });
  EXPECT_EQ(outcomes, (std::vector<int>{1, static_cast<int>(WakeOutcome::woken), static_cast<int>(WakeOutcome::deadline), 0}));

  // A permit wait ends when the session does.
  auto cancelled = async::run_test(rt, [&]() -> awaitable<std::size_t> {
    async::Notify never;
    auto r = co_await async::select(
        [&]() -> awaitable<std::size_t> { co_return (co_await cancellable_permit(token, none)).index(); }(),
        [&]() -> awaitable<void> {
          token.cancel();
          co_await never.notified();
        }());
    co_return r.index() == 0 ? std::get<0>(r) : 99;
  });
  EXPECT_EQ(cancelled, 0u);
}

TEST_F(FocusWaits, ReplacingTheSyncStateAlwaysWakes) {
  FocusSyncStateChannel channel;
  auto rx = channel.subscribe();
  EXPECT_EQ(send_replace_focus_sync_state(channel, {1, 2, 3}), (FocusSyncState{}));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update(), (FocusSyncState{1, 2, 3}));
  EXPECT_EQ(send_replace_focus_sync_state(channel, {1, 2, 3}), (FocusSyncState{1, 2, 3}));
  EXPECT_TRUE(rx.has_changed());

  auto [first, second, sender] = new_sync_loop_cells<FocusSyncState, int, std::string>();
  EXPECT_FALSE(first->value);
  EXPECT_FALSE(second->value);
  auto loop_rx = sender->subscribe();
  sender->send({4, 0, 0});
  EXPECT_EQ(loop_rx.borrow().phase, 4);
}

}  // namespace
}  // namespace sorvane::focus

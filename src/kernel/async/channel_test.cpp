#include "kernel/async/channel.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/oneshot.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/async/watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvane::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

class ChannelTest : public ::testing::Test {
 public:
  Runtime rt{Runtime::Options{.workers = 1, .blocking_threads = 1}};
};

TEST_F(ChannelTest, FullChannelBlocksSendersInOrderAndKeepsFifo) {
  auto [tx, rx] = Channel<int>::create(2);
  auto got = run_test(rt, [&]() -> awaitable<std::vector<int>> {
    EXPECT_TRUE(tx.try_send(1).has_value());
    EXPECT_TRUE(tx.try_send(2).has_value());
    auto full = tx.try_send(3);
    EXPECT_TRUE(!full && full.error().reason == SendFailure::Full && full.error().value == 3);

    std::vector<TaskHandle> senders;
    for (int v : {3, 4}) {
      Notify parked;
      senders.push_back(spawn(rt.executor(), "sender", [&, v, s = tx]() mutable -> awaitable<void> {
        parked.notify_one();
        auto r = co_await s.send(v);
        EXPECT_TRUE(r.has_value());
      }));
      co_await parked.notified();
    }
    // Senders are queued: a try_send must not jump the queue.
    EXPECT_FALSE(tx.try_send(9).has_value());

    std::vector<int> out;
    for (int i = 0; i < 4; ++i) out.push_back((co_await rx.receive()).value_or(-1));
    for (auto& s : senders) co_await s.wait();
    co_return out;
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ChannelTest, ClosingFailsSendsButKeepsTheBufferReceivable) {
  auto [tx, rx] = Channel<std::string>::create(1);
  run_test(rt, [&]() -> awaitable<void> {
    EXPECT_TRUE((co_await tx.send("kept")).has_value());
    Notify parked;
    auto blocked = spawn(rt.executor(), "blocked", [&, s = tx]() mutable -> awaitable<void> {
      parked.notify_one();
      auto r = co_await s.send("late");
      // The value comes back with the error.
      EXPECT_TRUE(!r && r.error().reason == SendFailure::Closed && r.error().value == "late");
    });
    co_await parked.notified();
    rx.close();
    co_await blocked.wait();
    auto refused = tx.try_send("after");
    EXPECT_TRUE(!refused && refused.error().reason == SendFailure::Closed);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(co_await rx.receive(), std::optional<std::string>("kept"));
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  });
}

TEST_F(ChannelTest, ReceiverEndsWhenEverySenderIsGone) {
  run_test(rt, [&]() -> awaitable<void> {
    // Buffered values are still delivered after the senders go.
    {
      auto [tx, rx] = Channel<int>::create(4);
      auto copy = tx;
      EXPECT_TRUE(copy.try_send(1).has_value());
      { auto gone = std::move(tx); }
      EXPECT_FALSE(rx.is_closed());  // a copy is still alive
      { auto gone = std::move(copy); }
      EXPECT_TRUE(rx.is_closed());
      EXPECT_EQ(co_await rx.receive(), std::optional<int>(1));
      EXPECT_EQ(co_await rx.receive(), std::nullopt);
    }
    // A receiver already waiting is woken by the last sender leaving.
    {
      auto ch = Channel<int>::create(1);
      Notify parked;
      auto waiting = spawn(rt.executor(), "receiver", [&]() -> awaitable<std::optional<int>> {
        parked.notify_one();
        co_return co_await ch.receiver.receive();
      });
      co_await parked.notified();
      { auto gone = std::move(ch.sender); }
      auto r = co_await waiting.join();
      EXPECT_TRUE(r.has_value() && !r->has_value());
    }
  });
}

TEST(ChannelStress, ManyProducersDeliverEverythingExactlyOnce) {
  Runtime rt(Runtime::Options{.workers = 4, .blocking_threads = 1});
  constexpr int kProducers = 8;
  constexpr int kEach = 500;
  auto [sum, count] = run_test(rt, [&]() -> awaitable<std::pair<long, int>> {
    auto ch = Channel<int>::create(3);
    for (int p = 0; p < kProducers; ++p) {
      spawn(rt.executor(), "producer", [p, tx = ch.sender]() mutable -> awaitable<void> {
        for (int i = 0; i < kEach; ++i) co_await tx.send(p * kEach + i);
      }).detach();
    }
    { auto ours = std::move(ch.sender); }
    long s = 0;
    int n = 0;
    while (auto v = co_await ch.receiver.receive()) {
      s += *v;
      ++n;
    }
    co_return std::pair{s, n};
  });
  const long total = long{kProducers} * kEach;
  EXPECT_EQ(count, total);
  EXPECT_EQ(sum, total * (total - 1) / 2);
}

TEST_F(ChannelTest, OneshotDeliversOnceOrReportsTheOtherSideGone) {
  run_test(rt, [&]() -> awaitable<void> {
    {  // value sent before the receive
      auto [tx, rx] = Oneshot<int>::create();
      EXPECT_TRUE(tx.send(1));
      EXPECT_FALSE(tx.send(2));
      EXPECT_EQ(co_await rx.receive(), std::optional<int>(1));
    }
    {  // receiver waiting when the value comes
      auto ch = Oneshot<int>::create();
      Notify parked;
      auto waiting = spawn(rt.executor(), "rx", [&]() -> awaitable<std::optional<int>> {
        parked.notify_one();
        co_return co_await ch.receiver.receive();
      });
      co_await parked.notified();
      EXPECT_TRUE(ch.sender.send(7));
      auto r = co_await waiting.join();
      EXPECT_EQ(r.value_or(std::nullopt), std::optional<int>(7));
    }
    {  // sender dropped without sending
      auto ch = Oneshot<std::unique_ptr<int>>::create();
      Notify parked;
      auto waiting = spawn(rt.executor(), "rx", [&]() -> awaitable<bool> {
        parked.notify_one();
        co_return (co_await ch.receiver.receive()).has_value();
      });
      co_await parked.notified();
      { auto gone = std::move(ch.sender); }
      auto r = co_await waiting.join();
      EXPECT_EQ(r.value_or(true), false);
    }
    {  // receiver dropped first
      auto [tx, rx] = Oneshot<int>::create();
      { auto gone = std::move(rx); }
      EXPECT_TRUE(tx.is_closed());
      EXPECT_FALSE(tx.send(1));
    }
  });
}

TEST_F(ChannelTest, WatchReportsTheLatestValueAndClosesWithItsSender) {
  auto w = Watch<int>::create(0);
  auto& rx = w.receiver;
  run_test(rt, [&]() -> awaitable<void> {
    EXPECT_FALSE(rx.has_changed());
    // Changes between two looks coalesce into the latest value.
    w.sender.send(1);
    w.sender.send(2);
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 2);
    EXPECT_FALSE(rx.has_changed());

    // A waiting receiver is woken by the next value; a late subscriber has
    // seen what was there when it subscribed.
    auto late = w.sender.subscribe();
    Notify parked;
    auto waiting = spawn(rt.executor(), "watcher", [&]() -> awaitable<int> {
      parked.notify_one();
      co_await rx.changed();
      co_return rx.borrow();
    });
    co_await parked.notified();
    w.sender.send(3);
    EXPECT_EQ((co_await waiting.join()).value_or(-1), 3);
    EXPECT_TRUE(late.has_changed());

    // The last value stays readable after the sender goes; one unseen change
    // is still reported, then the end.
    w.sender.send(4);
    { auto gone = std::move(w.sender); }
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow_and_update(), 4);
    EXPECT_FALSE(co_await rx.changed());
  });
}

}  // namespace
}  // namespace sorvane::async

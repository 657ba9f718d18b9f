#include "lib/setup/update_triggers.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace sorvane::setup {
namespace {

using namespace std::chrono_literals;

bool woke(async::Receiver<std::monostate>& wakes) { return wakes.try_receive().has_value(); }

TEST(UpdateTriggers, ConnectivityLevelsAndResumeEvents) {
  auto channel = async::Channel<std::monostate>::create(1);
  NetworkHintContext context(std::move(channel.sender));
  struct Row {
    std::uint32_t level;
    std::uint8_t connectivity;
    bool recovered;
  };
  // Unknown to online is no recovery; offline to online is; 0 and 6 change
  // nothing but still wake.
  const Row rows[] = {{3, 1, false}, {1, 2, false}, {0, 2, false}, {4, 1, true},  {6, 1, true},
                      {2, 2, true},  {5, 2, true},  {3, 1, true}};
  for (const Row& row : rows) {
    on_network_connectivity_hint(&context, row.level);
    EXPECT_EQ(context.connectivity.load(), row.connectivity) << row.level;
    EXPECT_EQ(context.recovered.load(), row.recovered) << row.level;
    EXPECT_TRUE(woke(channel.receiver)) << row.level;
  }
  on_network_connectivity_hint(nullptr, 3);

  auto power = async::Channel<std::monostate>::create(1);
  PowerResumeContext resume(std::move(power.sender));
  for (std::uint32_t type : {0u, 4u, 6u, 7u, 8u, 18u, 19u}) {
    EXPECT_EQ(on_power_resume(&resume, type), 0u);
    EXPECT_EQ(woke(power.receiver), type == 6 || type == 7 || type == 8 || type == 18) << type;
  }
  EXPECT_EQ(on_power_resume(nullptr, 18), 0u);

  EXPECT_FALSE(resumed_between(0s, 5s));
  EXPECT_TRUE(resumed_between(1s, 6s + 1ns));
  EXPECT_FALSE(resumed_between(10s, 3s)) << "a gap that shrinks is no sleep";
}

// The first check waits until released; later ones answer at once.
struct GatedSink final : UpdateTriggerSink {
  std::mutex mutex;
  std::condition_variable cv;
  int network = 0, resumed = 0;
  bool released = false;
  std::optional<std::string> refusal;
  boost::asio::awaitable<std::expected<void, std::string>> network_recovered() override {
    int call;
    {
      std::lock_guard lock(mutex);
      call = ++network;
      cv.notify_all();
    }
    if (call == 1) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return released; });
    }
    co_return std::expected<void, std::string>{};
  }
  boost::asio::awaitable<std::expected<void, std::string>> system_resumed() override {
    std::lock_guard lock(mutex);
    ++resumed;
    cv.notify_all();
    if (refusal) co_return std::unexpected(*refusal);
    co_return std::expected<void, std::string>{};
  }
  void wait_network(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return network >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(UpdateTriggers, ABurstWhileTheListenerIsBusyCostsOneMoreWakeUp) {
  async::Runtime runtime({.workers = 2});
  auto sink = std::make_shared<GatedSink>();
  auto channel = async::Channel<std::monostate>::create(1);
  auto context = std::make_shared<NetworkHintContext>(std::move(channel.sender));
  auto listener = async::spawn(runtime.executor(), "listener",
                               [wakes = std::move(channel.receiver), sink, context]() mutable {
                                 return run_network_recovered_trigger(std::move(wakes), sink, context);
                               });
  on_network_connectivity_hint(context.get(), 1);
  on_network_connectivity_hint(context.get(), 3);
  sink->wait_network(1);
  for (int i = 0; i < 20; ++i) {
    on_network_connectivity_hint(context.get(), 1);
    on_network_connectivity_hint(context.get(), 3);
  }
  // No sender left once the context lets go: the listener drains and ends.
  context->wake = Wake{};
  sink->release();
  async::run_test(runtime, [&]() -> boost::asio::awaitable<void> { co_await listener.wait(); });
  EXPECT_EQ(sink->network, 2);
}

struct FakeSource final : NotificationSource {
  std::optional<std::uint32_t> failure;
  std::function<void(std::uint32_t)> notify;
  bool stopped = false;
  std::expected<void, std::uint32_t> start(std::function<void(std::uint32_t)> n) override {
    if (failure) return std::unexpected(*failure);
    notify = std::move(n);
    return {};
  }
  void stop() override { stopped = true; }
};

TEST(UpdateTriggers, EachSourceFailsOpenOnItsOwn) {
  async::Runtime runtime({.workers = 1});
  struct Row {
    std::optional<std::uint32_t> network, power;
    std::size_t tasks;
    std::vector<std::string> warnings;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, 2, {}},
      {97, std::nullopt, 1, {R"("source":"network_connectivity_hint","error_code":97)"}},
      {std::nullopt, 24, 1, {R"("source":"suspend_resume","error_code":24)"}},
      {4294967294u, 12, 0,
       {R"("source":"network_connectivity_hint","error_code":4294967294)", R"("source":"suspend_resume","error_code":12)"}},
  };
  for (const Row& row : rows) {
    logging::LogCapture capture;
    TriggerSources sources;
    sources.network = [&] {
      auto s = std::make_unique<FakeSource>();
      s->failure = row.network;
      return s;
    };
    sources.power = [&] {
      auto s = std::make_unique<FakeSource>();
      s->failure = row.power;
      return s;
    };
    auto registrations = register_native_update_triggers(runtime.executor(), std::make_shared<StandInTriggerSink>(), sources);
    EXPECT_EQ(registrations.tasks.size(), row.tasks);
    EXPECT_EQ(registrations.network != nullptr, !row.network);
    EXPECT_EQ(registrations.power != nullptr, !row.power);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), row.warnings.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("native automatic update trigger registration failed open"), std::string::npos);
      EXPECT_NE(lines[i].find(row.warnings[i]), std::string::npos) << lines[i];
    }
  }
}

TEST(UpdateTriggers, AResumeAsksForACheckAndARefusalIsLogged) {
  async::Runtime runtime({.workers = 1});
  auto sink = std::make_shared<GatedSink>();
  sink->refusal = "degraded";
  FakeSource* power = nullptr;
  TriggerSources sources;
  sources.network = [] { return std::make_unique<FakeSource>(); };
  sources.power = [&] {
    auto s = std::make_unique<FakeSource>();
    power = s.get();
    return s;
  };
  logging::LogCapture capture;
  {
    auto registrations = register_native_update_triggers(runtime.executor(), sink, sources);
    // The listener logs a refusal before it takes the next wake-up.
    for (int n : {1, 2}) {
      power->notify(18);
      std::unique_lock lock(sink->mutex);
      sink->cv.wait(lock, [&] { return sink->resumed == n; });
    }
  }
  EXPECT_TRUE(capture.contains("system-resumed update trigger failed open"));
  EXPECT_TRUE(capture.contains(R"("error_code":"degraded")"));
}

TEST(UpdateTriggers, TheRouteSourceReportsTheCurrentStateAtOnce) {
  auto source = netlink_route_source();
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::uint32_t> level;
  auto started = source->start([&](std::uint32_t l) {
    std::lock_guard lock(mutex);
    if (!level) level = l;
    cv.notify_all();
  });
  ASSERT_TRUE(started) << "no netlink route socket: " << started.error();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return level.has_value(); }));
  EXPECT_TRUE(*level == 1 || *level == 3);
  lock.unlock();
  source->stop();
}

}  // namespace
}  // namespace sorvane::setup

// The drains of the focus pipeline: how a tick is fanned out to consumers
// that are slow or full, when an application's profile is queued and named,
// and that nothing reaches the pages or the uplinks after the sign-in ended.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/assembly/day_seed.hpp"
#include "app/assembly/pipeline.hpp"
#include "app/assembly/testing.hpp"
#include "kernel/db/connection.hpp"

namespace sorvane::assembly {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Changes the icon registry for "b" only; knows the version strings of
// "/apps/described" and "/apps/product".
class ScriptedIcons final : public IconsPiece {
 public:
  bool update_app_icon_registry(std::string_view bundle_id, const std::optional<std::string>&) override {
    return bundle_id == "b";
  }
  std::optional<std::string> read_exe_version_string(const std::filesystem::path& exe, int which) override {
    if (exe == "/apps/described") return which == 0 ? "Described App" : "Described Product";
    if (exe == "/apps/product") return which == 0 ? std::optional<std::string>("") : "Product Only";
    return std::nullopt;
  }
};

template <class T>
Lines queued(async::Receiver<T>& rx, std::function<std::string(const T&)> show) {
  Lines out;
  while (auto item = rx.try_receive()) out.push_back(show(*item));
  return out;
}

std::string show_signal(const FocusTickSignal& s) {
  return s.bundle_id + "/" + s.label + (s.whitelisted ? " listed" : "") + (s.flag ? " flagged" : "");
}
std::string show_update(const AppProfileUpdate& u) { return u.bundle_id + " " + u.exe_path; }

class Drains : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    world_ = std::make_unique<World>(service().base_url());
    session_ = world_->session_context(world_->sign_in());
    preferences_ = std::make_shared<ScriptedPreferences>(world_->clock());
    preferences_->whitelist = {"a"};
  }
  void TearDown() override { world_.reset(); }

  std::unique_ptr<World> world_;
  std::shared_ptr<const SessionContext> session_;
  std::shared_ptr<ScriptedPreferences> preferences_;
  std::shared_ptr<ScriptedIcons> icons_ = std::make_shared<ScriptedIcons>();
};

TEST_F(Drains, ATickReachesEveryConsumerWithRoomAndEachProfileIsQueuedOnce) {
  World& w = *world_;
  auto ticks = async::Channel<FocusTick>::create(kTickCapacity);
  auto friends = async::Channel<FocusTickSignal>::create(kSignalCapacity);
  auto toolbox = async::Channel<FocusTickSignal>::create(1);
  auto rooms = async::Channel<FocusTickSignal>::create(kSignalCapacity);
  auto profiles = async::Channel<AppProfileUpdate>::create(1);
  Lines first_profiles;
  w.run([&]() -> awaitable<void> {
    auto drain = async::spawn(w.runtime().executor(), "ticks", [&] {
      return run_tick_drain(w.app(), std::move(ticks.receiver), session_->gate(), icons_, preferences_,
                            TickFanOut{friends.sender, toolbox.sender, rooms.sender, profiles.sender});
    });
    auto send = [&](FocusTick tick) { return ticks.sender.send(std::move(tick)); };
    (void)co_await send({"a", "A", "/apps/a.exe", 0, 1});
    (void)co_await send({"a", "A", "/apps/a.exe", 0, 0});
    // The profile channel is full: b's update is lost for now.
    (void)co_await send({"b", "B", "/apps/b.exe", 0, 0});
    // No executable or no bundle id: signals, but no profile.
    (void)co_await send({"c", "C", "", 0, 0});
    (void)co_await send({"", "", "/apps/none.exe", 0, 0});
    for (int i = 0; i < 5; ++i) (void)co_await friends.receiver.receive();
    first_profiles = queued<AppProfileUpdate>(profiles.receiver, show_update);
    (void)co_await send({"b", "B", "/apps/b.exe", 0, 0});
    ticks.sender = {};
    co_await drain.wait();
  });
  EXPECT_EQ(first_profiles, Lines{"a /apps/a.exe"});
  EXPECT_EQ(queued<AppProfileUpdate>(profiles.receiver, show_update), Lines{"b /apps/b.exe"});
  EXPECT_EQ(queued<FocusTickSignal>(friends.receiver, show_signal), Lines{"b/B"});
  // The full toolbox channel kept its first signal and held nothing up.
  EXPECT_EQ(queued<FocusTickSignal>(toolbox.receiver, show_signal), Lines{"a/A listed flagged"});
  EXPECT_EQ(queued<FocusTickSignal>(rooms.receiver, show_signal),
            (Lines{"a/A listed flagged", "a/A listed", "b/B", "c/C", "/", "b/B"}));
  EXPECT_EQ(w.events().payloads_of("app-icon:invalidated"), Lines(2, R"({"bundle_ids":["b"]})"));
}

struct GatedDrain {
  std::string name;
  // Runs the drain over a channel holding one message, then closed.
  std::function<awaitable<void>(World&, const SessionContext&, TickFanOut)> run;
  std::string event;  // what the message gives while the sign-in is current
  std::string payload;
};

TEST_F(Drains, AMessageReachesThePagesOnlyWhileTheSignInIsCurrent) {
  const std::vector<GatedDrain> cases{
      {"display signal",
       [](World& w, const SessionContext& s, TickFanOut) -> awaitable<void> {
         auto ch = async::Channel<DisplaySignal>::create(kDisplaySignalCapacity);
         (void)co_await ch.sender.send(DisplaySignal{"s1", 1, 2});
         ch.sender = {};
         co_await run_display_signal_drain(w.app(), std::move(ch.receiver), s.gate());
       },
       "focus:display-signal", R"({"expires_at_ms":2,"revision":1,"session_id":"s1"})"},
      {"tick",
       [](World& w, const SessionContext& s, TickFanOut out) -> awaitable<void> {
         auto ch = async::Channel<FocusTick>::create(kTickCapacity);
         (void)co_await ch.sender.send(FocusTick{"b", "B", "/apps/b.exe", 0, 0});
         ch.sender = {};
         co_await run_tick_drain(w.app(), std::move(ch.receiver), s.gate(), std::make_shared<ScriptedIcons>(),
                                 std::make_shared<ScriptedPreferences>(w.clock()), std::move(out));
       },
       "app-icon:invalidated", R"({"bundle_ids":["b"]})"},
      {"reward",
       [](World& w, const SessionContext& s, TickFanOut) -> awaitable<void> {
         auto ch = async::Channel<std::vector<RewardGrant>>::create(kRewardCapacity);
         (void)co_await ch.sender.send(std::vector<RewardGrant>{{"g", "COIN", 1, "focus"}});
         ch.sender = {};
         co_await run_reward_drain(w.app(), std::move(ch.receiver), s.gate(), std::string(kUser));
       },
       "reward:granted",
       R"({"grants":[{"amount":1,"currency_code":"COIN","id":"g","reason":"focus"}],"user_id":")" + std::string(kUser) +
           R"("})"},
  };
  World& w = *world_;
  // Whether the drain gave any consumer a signal.
  auto signalled = [&](const GatedDrain& c) {
    auto friends = async::Channel<FocusTickSignal>::create(kSignalCapacity);
    auto toolbox = async::Channel<FocusTickSignal>::create(kSignalCapacity);
    auto rooms = async::Channel<FocusTickSignal>::create(kSignalCapacity);
    auto profiles = async::Channel<AppProfileUpdate>::create(kAppProfileCapacity);
    w.run(c.run(w, *session_, {friends.sender, toolbox.sender, rooms.sender, profiles.sender}));
    return friends.receiver.try_receive() || toolbox.receiver.try_receive() || rooms.receiver.try_receive() ||
           profiles.receiver.try_receive();
  };
  for (const GatedDrain& c : cases) {
    SCOPED_TRACE(c.name);
    (void)signalled(c);
    EXPECT_EQ(w.events().payloads_of(c.event), Lines{c.payload});
  }
  w.state<session::AuthSessionLeaseRegistry>()->begin_session_transition();
  for (const GatedDrain& c : cases) {
    SCOPED_TRACE(c.name + ", after the sign-in ended");
    const auto before = w.events().all();
    EXPECT_FALSE(signalled(c));
    EXPECT_EQ(w.events().all(), before);
  }
}

TEST(AppDisplayName, TheVersionStringsThenTheFileNameWithoutItsExtension) {
  ScriptedIcons icons;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/apps/described", "Described App"},
      {"/apps/product", "Product Only"},
      {R"(C:\Program Files\Editor\Code.exe)", "Code"},
      {"/usr/bin/tool", "tool"},
      {"/opt/a.b.exe", "a.b"},
      {"/home/u/.hidden", ".hidden"},
      {"/opt/dir/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [exe, name] : cases) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(app_display_name_from_exe(icons, exe), name);
  }
}

TEST_F(Drains, AProfileKeepsAStoredNameAndGetsOneDerivedOtherwise) {
  World& w = *world_;
  fs::testing::TempDir dir;
  db::Pool pool(w.runtime().blocking(), {.open = {.path = (dir.path() / "data.db").string()}});
  auto done = w.run(pool.run([](db::Connection& c) {
    return c.execute(
        "CREATE TABLE app_local_profile (bundle_id TEXT PRIMARY KEY, exe_path TEXT, display_name TEXT, "
        "icon_data_url TEXT, updated_at TEXT);"
        "INSERT INTO app_local_profile VALUES ('empty', NULL, '', NULL, 'x'), ('named', '/old', 'Named', 'icon', 'x'),"
        " ('unnamed', NULL, NULL, NULL, 'x')");
  }));
  ASSERT_TRUE(done) << done.error().to_string();
  auto updates = async::Channel<AppProfileUpdate>::create(kAppProfileCapacity);
  w.run([&]() -> awaitable<void> {
    for (AppProfileUpdate u : {AppProfileUpdate{"empty", "/apps/described"}, AppProfileUpdate{"named", "/apps/described"},
                               AppProfileUpdate{"unnamed", "/apps/product"}, AppProfileUpdate{"new", "/apps/New.exe"},
                               AppProfileUpdate{"skipped", ""}}) {
      (void)co_await updates.sender.send(std::move(u));
    }
    updates.sender = {};
    co_await run_app_profile_drain(std::move(updates.receiver), pool, icons_, w.runtime().blocking(), w.env().clock);
  });
  auto rows = w.run(pool.run([](db::Connection& c) {
    return c.query_all<std::string>(
        "SELECT bundle_id || ' ' || exe_path || ' ' || display_name || ' ' || COALESCE(icon_data_url, '-') || ' ' || "
        "updated_at FROM app_local_profile ORDER BY bundle_id");
  }));
  ASSERT_TRUE(rows) << rows.error().to_string();
  const std::string now = format_utc_millis(std::chrono::time_point_cast<std::chrono::nanoseconds>(w.clock().wall_now()));
  EXPECT_EQ(*rows, (Lines{"empty /apps/described  - " + now, "named /apps/described Named icon " + now,
                          "new /apps/New.exe New - " + now, "unnamed /apps/product Product Only - " + now}));
}

}  // namespace
}  // namespace sorvane::assembly

#include "lib/registry/feature_registry.hpp"

#include "lib/router/in_place.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace sorvane::registry {
namespace {

template <int N>
struct State {
  int built_from = 0;
};

struct Service {
  int id = 0;
};

// Builders that note the order in which they ran.
struct Trace {
  std::vector<int> numbers;
  template <int N>
  auto record() {
    return [this](const SetupInputs&) {
      numbers.push_back(N);
      return State<N>{N};
    };
  }
};

std::vector<std::string> names(std::span<const StateEntry> entries) {
  std::vector<std::string> out;
  for (const StateEntry& e : entries) out.push_back(std::to_string(e.number) + " " + e.name + " " + e.feature);
  return out;
}

template <class Fn>
std::vector<std::string> order(std::span<const Step<Fn>> steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(std::to_string(s.order) + " " + s.name);
  return out;
}

TEST(FeatureRegistry, StatesRegisterInNumberOrderAcrossFeaturesAndStages) {
  Trace trace;
  FeatureRegistry r;
  auto service = std::make_shared<Service>(Service{7});
  r.add("late", [&](Feature& f) {
    f.state<State<52>>(52, "Late", trace.record<52>());
    f.state<State<4>>(4, "Early", trace.record<4>());
  });
  r.add("middle", [&](Feature& f) {
    f.state<State<30>>(30, "Middle", trace.record<30>());
    f.service<Service>(5, "Shared", [&](const SetupInputs&) { return service; });
    f.service<State<6>>(6, "Absent", [](const SetupInputs&) { return std::shared_ptr<State<6>>(); });
  });
  ASSERT_TRUE(r.check());
  EXPECT_EQ(names(r.states()), (std::vector<std::string>{"4 Early late", "5 Shared middle", "6 Absent middle",
                                                         "30 Middle middle", "52 Late late"}));

  platform::StateRegistry states;
  ASSERT_TRUE(r.register_states(states, {}, 1, 49));
  EXPECT_EQ(trace.numbers, (std::vector<int>{4, 30}));
  EXPECT_EQ(states.try_get<Service>(), service) << "a service is shared, not copied";
  EXPECT_EQ(states.try_get<State<6>>(), nullptr) << "a service that was not built is skipped";
  EXPECT_EQ(states.try_get<State<52>>(), nullptr) << "later stages wait";
  ASSERT_TRUE(r.register_states(states, {}, 50, INT_MAX));
  EXPECT_EQ(trace.numbers, (std::vector<int>{4, 30, 52}));
  ASSERT_NE(states.try_get<State<52>>(), nullptr);
  EXPECT_EQ(states.try_get<State<52>>()->built_from, 52);
}

TEST(FeatureRegistry, ANumberOrTypeTakenTwiceStopsSetupBeforeAnyState) {
  FeatureRegistry r;
  r.add("focus", [](Feature& f) {
    f.state<State<7>>(7, "FocusStateSlot");
    f.state<State<10>>(10, "TrackingSettingsState");
  });
  r.add("notes", [](Feature& f) {
    f.state<State<39>>(7, "NotesStateSlot");
    f.state<State<10>>(40, "NotesRuntimeSlot");
    f.state<State<41>>(41, "NotesActiveFlag");
  });
  auto sound = r.check();
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(),
            "process state 7 is taken twice: FocusStateSlot (focus) and NotesStateSlot (notes); "
            "process state NotesRuntimeSlot is registered twice: at 10 (focus) and at 40 (notes)");
  // The refused entries are not kept.
  EXPECT_EQ(names(r.states()), (std::vector<std::string>{"7 FocusStateSlot focus", "10 TrackingSettingsState focus",
                                                         "41 NotesActiveFlag notes"}));

  platform::StateRegistry states;
  auto registered = r.register_states(states, {}, 1, INT_MAX);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), sound.error());
  EXPECT_EQ(states.try_get<State<7>>(), nullptr);
  EXPECT_EQ(states.try_get<State<41>>(), nullptr);
}

TEST(FeatureRegistry, AFailedBuildEndsRegistrationThere) {
  Trace trace;
  FeatureRegistry r;
  r.add("icons", [&](Feature& f) {
    f.state<State<14>>(14, "IconService", trace.record<14>());
    f.state<State<16>>(16, "PublicImageCache",
                       [](const SetupInputs&) -> std::expected<State<16>, std::string> {
                         return std::unexpected("cache folder unusable");
                       });
    f.state<State<17>>(17, "InstalledAppCatalogState", trace.record<17>());
  });
  platform::StateRegistry states;
  auto registered = r.register_states(states, {}, 1, 49);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "cache folder unusable");
  EXPECT_EQ(trace.numbers, std::vector<int>{14});
  EXPECT_EQ(states.try_get<State<16>>(), nullptr);
  EXPECT_EQ(states.try_get<State<17>>(), nullptr);
}

TEST(FeatureRegistry, ACommandIsBoundOnce) {
  FeatureRegistry r;
  r.add("shell",
        [](Feature& f) { f.command(router::in_place<"window_show_main">(&router::window_show_main, router::app())); });
  r.add("tray", [](Feature& f) {
    f.command(router::in_place<"window_show_main">(&router::window_show_main, router::app()));
    f.command(router::Binding{});
  });
  auto sound = r.check();
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(),
            "command `window_show_main` is bound twice: by shell and by tray; a command binding of tray names no "
            "command");
  EXPECT_NE(r.commands()->bound("window_show_main"), nullptr);
  EXPECT_EQ(r.commands()->bound("tray_navigate"), nullptr);
}

TEST(FeatureRegistry, StepsKeepTheirOrderAndRefuseATakenOrderOrName) {
  auto task = [](TeardownContext&) -> boost::asio::awaitable<void> { co_return; };
  FeatureRegistry r;
  r.add("calendar", [&](Feature& f) {
    f.teardown_step("calendar.runtime", 30, task);
    f.teardown_step("calendar.slots", 10, task);
    f.loop("calendar.sync", 2, [](LoopContext&) -> boost::asio::awaitable<void> { co_return; });
    f.migration("calendar", 1, [](MigrationContext&) -> boost::asio::awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>();
    });
  });
  r.add("notes", [&](Feature& f) {
    f.teardown_step("notes.runtime", 20, task);
    f.teardown_step("notes.flag", 10, task);
    f.teardown_step("calendar.slots", 40, task);
    f.loop("notes.sync", 1, [](LoopContext&) -> boost::asio::awaitable<void> { co_return; });
  });
  EXPECT_EQ(order(r.teardown_steps()),
            (std::vector<std::string>{"10 calendar.slots", "20 notes.runtime", "30 calendar.runtime"}));
  EXPECT_EQ(order(r.loops()), (std::vector<std::string>{"1 notes.sync", "2 calendar.sync"}));
  EXPECT_EQ(order(r.migrations()), std::vector<std::string>{"1 calendar"});
  EXPECT_EQ(r.teardown_steps()[1].feature, "notes");
  auto sound = r.check();
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(),
            "teardown step order 10 is taken twice: calendar.slots (calendar) and notes.flag (notes); "
            "teardown step `calendar.slots` is registered twice: by calendar and by notes");
}

TEST(FeatureRegistry, RegisteringTheStatesHandsTheStepsToTheProgram) {
  FeatureRegistry r;
  r.add("notes", [](Feature& f) {
    f.loop("notes.sync", 13, [](LoopContext&) -> boost::asio::awaitable<void> { co_return; });
    f.teardown_step("NotesRuntimeSlot", 8, [](TeardownContext&) -> boost::asio::awaitable<void> { co_return; });
  });
  platform::StateRegistry states;
  ASSERT_TRUE(r.register_states(states, {}, 1, 49));
  auto steps = states.try_get<FeatureSteps>();
  ASSERT_NE(steps, nullptr);
  ASSERT_NE(steps->loop("notes.sync"), nullptr);
  EXPECT_EQ(steps->loop("notes.sync")->feature, "notes");
  EXPECT_EQ(steps->loop("calendar.sync"), nullptr);
  ASSERT_NE(steps->teardown_step("NotesRuntimeSlot"), nullptr);
  EXPECT_EQ(steps->teardown_step("NotesRuntimeSlot")->order, 8);
  // The second stage keeps the same steps.
  ASSERT_TRUE(r.register_states(states, {}, 50, INT_MAX));
  EXPECT_EQ(states.try_get<FeatureSteps>(), steps);

  FeatureRegistry refused;
  refused.add("room", [](Feature& f) { f.refuse("no supervised task is named `room.typo`"); });
  auto sound = refused.check();
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(), "no supervised task is named `room.typo` (room)");
}

}  // namespace
}  // namespace sorvane::registry

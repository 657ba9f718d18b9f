#include "feature/focus/engine/policy.hpp"

#include <gtest/gtest.h>

namespace sorvane::focus {
namespace {

constexpr FileTime T = 1'000'000;

TEST(TrackingPolicy, WindowsAreHalfOpenAndAbsentWindowsHoldNothing) {
  struct Case {
    const char* name;
    std::optional<TimeWindow> window;
    FileTime t;
    bool inside;
  };
  const Case cases[] = {
      {"no start counts everything before the end", TimeWindow{std::nullopt, T}, 0, true},
      {"the end lies outside", TimeWindow{std::nullopt, T}, T, false},
      {"no end counts from the start on", TimeWindow{T, std::nullopt}, T, true},
      {"before the start", TimeWindow{T, std::nullopt}, T - 1, false},
      {"an absent window at its would-be bound", std::nullopt, T, false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside(c.window, c.t), c.inside) << c.name;
}

TEST(TrackingPolicy, AttributionAndItsPeriodStart) {
  TrackingPolicy p;
  p.revision = 5 * T;
  p.room_id = ids::new_uuid_v4();
  p.reward = RewardWindow{7, {2 * T, 4 * T}};
  p.room_auth_window = TimeWindow{3 * T, std::nullopt};
  // A passed reward leaves the room and the lists attributed.
  auto late = attribute_at(p, 4 * T);
  EXPECT_FALSE(late.reward);
  EXPECT_EQ(late.room, p.room_id);
  EXPECT_TRUE(late.room_auth);
  EXPECT_EQ(attribute_at(p, 2 * T).reward, 7);
  EXPECT_FALSE(attribute_at(p, 2 * T).room_auth);

  struct Case {
    FileTime revision;
    FileTime t;
    FileTime start;
  };
  const Case cases[] = {
      {T / 2, T, T / 2},              // every bound after t: the earlier of t and the revision
      {T / 2, 2 * T + 1, 2 * T},      // the reward began
      {T / 2, 3 * T + 1, 3 * T},      // the room authorisation began
      {T / 2, 6 * T, 4 * T},          // the reward ended
      {5 * T, 2 * T + 1, 2 * T + 1},  // content newer than t: t itself
  };
  for (const auto& c : cases) {
    p.revision = c.revision;
    EXPECT_EQ(attribution_period_start(p, c.t), c.start) << c.t;
  }
}

TEST(TrackingPolicy, BuildsKeepTheRevisionAndPublishOnlyChanges) {
  PolicySources sources;
  sources.focus_whitelist = TextList{"editor-alpha"};
  sources.title_apps = ListPair{{"  Notes-Beta\u3000", " "}, {"CHAT"}};
  auto first = build_tracking_policy(sources, nullptr, 10);
  EXPECT_EQ(first->title_apps->on, TextList{"notes-beta"});
  EXPECT_EQ(first->title_apps->off, TextList{"chat"});
  EXPECT_TRUE(first->detect_audio_output_active);
  EXPECT_FALSE(first->detect_audio_input_active);

  TrackingPolicySlot slot(first);
  // Same content: the revision stays and nothing is published.
  auto same = build_tracking_policy(sources, slot.read(), 20);
  EXPECT_EQ(same->revision, 10u);
  EXPECT_FALSE(slot.publish(same));
  // A new idle threshold alone is published but keeps the revision.
  sources.idle_threshold = std::chrono::seconds(45);
  auto slower = build_tracking_policy(sources, slot.read(), 30);
  EXPECT_EQ(slower->revision, 10u);
  EXPECT_TRUE(slot.publish(slower));
  // A room change is new content with a new revision.
  sources.room_id = ids::new_uuid_v4();
  auto moved = build_tracking_policy(sources, slot.read(), 40);
  EXPECT_EQ(moved->revision, 40u);
  EXPECT_TRUE(slot.publish(moved));
  TrackingPolicyPtr cached = first;
  slot.refresh(cached);
  EXPECT_EQ(cached, moved);
  // Equal attributions compare the lists by content.
  auto a = attribute_at(*first, 0);
  auto b = attribute_at(*build_tracking_policy(sources, nullptr, 0), 0);
  b.room = a.room;
  EXPECT_TRUE(a == b);
  b.room_auth = true;
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace sorvane::focus

#include "feature/settings_file/groups.hpp"
#include "feature/settings_file/testing.hpp"

#include <gtest/gtest.h>

namespace sorvane::settings_file {
namespace {

using namespace testing;

class Groups : public ::testing::Test {
 protected:
  SettingsGroups groups() {
    SettingsGroups g;
    g.push_back(appearance_group(h_.config_, h_.runtime_.blocking()));
    g.push_back(calendar_group(h_.calendar_));
    g.push_back(pomodoro_group(h_.pomodoro_));
    g.push_back(account_notifications_group(h_.account_, [this](const std::string& user) -> Awaitable<bool> {
      co_return session_open_ && user == kUserU;
    }));
    return g;
  }
  SettingsSnapshot snapshot(SettingsGroups& g) {
    return async::run_test(h_.runtime_, [&]() -> Awaitable<SettingsSnapshot> {
      co_return co_await snapshot_settings(g, std::string(kUserU));
    });
  }
  ApplyOutcome apply(SettingsGroups& g, const SettingsValues& file, const std::optional<SettingsValues>& baseline,
                     const SettingsSnapshot& s) {
    SettingsPlan plan = plan_settings_changes(file, baseline, s);
    return async::run_test(h_.runtime_, [&]() -> Awaitable<ApplyOutcome> {
      co_return co_await apply_settings_plan(g, std::string(kUserU), plan, s, UiLanguage::english);
    });
  }

  EventRecorder events_;
  Harness h_{events_};
  bool session_open_ = true;
};

TEST_F(Groups, PlanningFollowsTheBaselineAndTheStore) {
  const SettingsSnapshot store{{"device.appearance.opacity", Number{0.5}},
                               {"device.appearance.language", Text{"system"}},
                               {"device.pomodoro.minutes", Number{25}}};
  // Written like the store at two decimals: unchanged.
  EXPECT_TRUE(plan_settings_changes({{"device.appearance.opacity", Number{0.501}}}, std::nullopt, store).groups.empty());
  // The file shows what was last written: the store wins.
  const SettingsValues file{{"device.pomodoro.minutes", Number{30}}};
  EXPECT_TRUE(plan_settings_changes(file, file, store).groups.empty());
  SettingsPlan plan = plan_settings_changes(file, std::nullopt, store);
  ASSERT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(plan.groups.at(SettingsGroup::pomodoro).at("device.pomodoro.minutes"), SettingValue(Number{30}));
  // A key whose group could not be read.
  EXPECT_EQ(plan_settings_changes({{"device.calendar.reminders", Flag{false}}}, std::nullopt, store).unavailable,
            std::vector<std::string>{"device.calendar.reminders"});
}

TEST_F(Groups, AFailingGroupDoesNotStopTheNext) {
  auto g = groups();
  SettingsSnapshot s = snapshot(g);
  EXPECT_EQ(s.size(), 12u);
  h_.calendar_->after_read = nullptr;
  ApplyOutcome out = apply(g,
                           {{"device.calendar.quiet_start", Time{1320}},
                            {"device.appearance.opacity", Number{0.5}},
                            {"device.pomodoro.minutes", Number{50}}},
                           std::nullopt, s);
  EXPECT_EQ(out.applied, 2u);
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].key, "device.calendar.quiet_start");
  // The whole preferences went to the store, the other four as stored.
  std::lock_guard lock(h_.calendar_->mutex);
  ASSERT_EQ(h_.calendar_->writes.size(), 1u);
  EXPECT_EQ(h_.calendar_->writes[0],
            (CalendarDevicePreferences{true, true, 1320, std::nullopt, 480, 1440}));
}

TEST_F(Groups, AChangeFromThePagesAfterTheSnapshotIsKept) {
  auto g = groups();
  SettingsSnapshot s = snapshot(g);
  {
    // The page turns reminders off after the snapshot was taken.
    std::lock_guard lock(h_.calendar_->mutex);
    h_.calendar_->prefs.reminder_participation = false;
  }
  ApplyOutcome out = apply(g, {{"device.calendar.visible_start", Time{540}}}, std::nullopt, s);
  EXPECT_EQ(out.applied, 1u);
  std::lock_guard lock(h_.calendar_->mutex);
  EXPECT_FALSE(h_.calendar_->prefs.reminder_participation);
  EXPECT_EQ(h_.calendar_->prefs.visible_day_start_minute, 540u);
}

TEST_F(Groups, PomodoroKeepsAPresetOnlyWhileTheLabelNamesIt) {
  h_.pomodoro_->config.selected_preset = "阅读时光";
  h_.pomodoro_->config.selected_tag_id = "tag";
  auto g = groups();
  SettingsSnapshot s = snapshot(g);
  EXPECT_EQ(apply(g, {{"device.pomodoro.label", Text{"阅读时光"}}}, std::nullopt, s).applied, 1u);
  s = snapshot(g);
  EXPECT_EQ(apply(g, {{"device.pomodoro.label", Text{"Mine"}}}, std::nullopt, s).applied, 1u);
  std::lock_guard lock(h_.pomodoro_->mutex);
  ASSERT_EQ(h_.pomodoro_->writes.size(), 2u);
  EXPECT_EQ(h_.pomodoro_->writes[0].selected_preset, "阅读时光");
  EXPECT_EQ(h_.pomodoro_->writes[1].selected_preset, std::nullopt);
  EXPECT_EQ(h_.pomodoro_->writes[1].selected_tag_id, "tag");
  EXPECT_EQ(h_.pomodoro_->writes[1].short_break_minutes, 5u);
}

TEST_F(Groups, AccountGroupNeedsTheSessionAtWriteTime) {
  auto g = groups();
  SettingsSnapshot s = snapshot(g);
  session_open_ = false;  // the session ends between the snapshot and the write
  ApplyOutcome out = apply(g, {{"account.notifications.pomodoro_complete", Flag{false}}}, std::nullopt, s);
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].message, "not ready");
  // Read while signed out: the group is absent, the key unavailable.
  s = snapshot(g);
  out = apply(g, {{"account.notifications.pomodoro_complete", Flag{false}}}, std::nullopt, s);
  EXPECT_EQ(out.errors[0].message, "This setting is not available right now");
}

TEST_F(Groups, ConversionToCounts) {
  EXPECT_EQ(to_count(-1), 0u);
  EXPECT_EQ(to_count(NAN), 0u);
  EXPECT_EQ(to_count(25.9), 25u);
  EXPECT_EQ(to_count(1e12), 4294967295u);
}

}  // namespace
}  // namespace sorvane::settings_file

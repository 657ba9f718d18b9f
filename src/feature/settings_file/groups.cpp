#include "feature/settings_file/groups.hpp"

#include "feature/config/config_file.hpp"

#include <cmath>
#include <limits>

namespace sorvane::settings_file {
namespace {

constexpr ui_language::Localized kNotAvailable = {"这项设置当前不可用", "This setting is not available right now",
                                                  "この設定は現在使えません"};

constexpr std::string_view kLanguageKey = "device.appearance.language";
constexpr std::string_view kOpacityKey = "device.appearance.opacity";
constexpr std::string_view kRemindersKey = "device.calendar.reminders";
constexpr std::string_view kQuietStartKey = "device.calendar.quiet_start";
constexpr std::string_view kQuietEndKey = "device.calendar.quiet_end";
constexpr std::string_view kVisibleStartKey = "device.calendar.visible_start";
constexpr std::string_view kVisibleEndKey = "device.calendar.visible_end";
constexpr std::string_view kMinutesKey = "device.pomodoro.minutes";
constexpr std::string_view kShortBreakKey = "device.pomodoro.short_break";
constexpr std::string_view kLongBreakKey = "device.pomodoro.long_break";
constexpr std::string_view kLabelKey = "device.pomodoro.label";
constexpr std::string_view kPomodoroCompleteKey = "account.notifications.pomodoro_complete";

using Failure = std::unexpected<std::string>;

// The store's value, overlaid with the file's where it changed it.
SettingsValues merged(SettingsValues fresh, const SettingsValues& changed) {
  for (const auto& [key, value] : changed) fresh.insert_or_assign(key, value);
  return fresh;
}

class AppearanceGroup final : public SettingsGroupAdapter {
 public:
  AppearanceGroup(std::shared_ptr<config::ConfigFile> file, async::BlockingPool blocking)
      : file_(std::move(file)), blocking_(std::move(blocking)) {}

  SettingsGroup group() const override { return SettingsGroup::appearance; }

  Awaitable<std::expected<SettingsValues, std::string>> read(const std::string&) override {
    config::AppearanceConfig a = co_await load();
    co_return SettingsValues{{std::string(kLanguageKey), Text{a.locale}}, {std::string(kOpacityKey), Number{a.opacity}}};
  }

  Awaitable<std::expected<void, std::string>> write(const std::string&, const SettingsValues& changed) override {
    config::AppearanceConfig current = co_await load();
    if (changed.contains(kLanguageKey)) {
      auto locale = planned_text(changed, kLanguageKey);
      if (!locale) co_return Failure(std::move(locale.error()));
      if (*locale != current.locale) {
        auto saved = co_await async::run_blocking(blocking_, [file = file_, l = *locale] {
          return file->set_appearance_locale(l);
        });
        if (!saved) co_return Failure(std::move(saved.error().message));
      }
    }
    if (changed.contains(kOpacityKey)) {
      auto opacity = planned_number(changed, kOpacityKey);
      if (!opacity) co_return Failure(std::move(opacity.error()));
      if (std::abs(*opacity - current.opacity) >= 1e-9) {
        auto saved = co_await async::run_blocking(blocking_, [file = file_, x = *opacity] {
          return file->set_appearance_opacity(x);
        });
        if (!saved) co_return Failure(std::move(saved.error().message));
      }
    }
    co_return std::expected<void, std::string>{};
  }

 private:
  Awaitable<config::AppearanceConfig> load() {
    co_return co_await async::run_blocking(blocking_, [file = file_] { return file->load_appearance_config(); });
  }

  std::shared_ptr<config::ConfigFile> file_;
  async::BlockingPool blocking_;
};

SettingsValues calendar_values(const CalendarDevicePreferences& p) {
  return {{std::string(kRemindersKey), Flag{p.reminder_participation}},
          {std::string(kQuietStartKey), Time{p.quiet_start_minute}},
          {std::string(kQuietEndKey), Time{p.quiet_end_minute}},
          {std::string(kVisibleStartKey), Time{p.visible_day_start_minute}},
          {std::string(kVisibleEndKey), Time{p.visible_day_end_minute}}};
}

class CalendarGroup final : public SettingsGroupAdapter {
 public:
  explicit CalendarGroup(std::shared_ptr<CalendarStore> store) : store_(std::move(store)) {}
  SettingsGroup group() const override { return SettingsGroup::calendar; }

  Awaitable<std::expected<SettingsValues, std::string>> read(const std::string& user_id) override {
    auto p = co_await store_->get(user_id);
    if (!p) co_return Failure(std::move(p.error().message));
    co_return calendar_values(*p);
  }

  Awaitable<std::expected<void, std::string>> write(const std::string& user_id, const SettingsValues& changed) override {
    auto current = co_await store_->get(user_id);
    if (!current) co_return Failure(std::move(current.error().message));
    SettingsValues values = merged(calendar_values(*current), changed);
    auto reminders = planned_flag(values, kRemindersKey);
    auto quiet_start = planned_time(values, kQuietStartKey);
    auto quiet_end = planned_time(values, kQuietEndKey);
    auto visible_start = planned_time(values, kVisibleStartKey);
    auto visible_end = planned_time(values, kVisibleEndKey);
    for (const std::string* e : {reminders ? nullptr : &reminders.error(), quiet_start ? nullptr : &quiet_start.error(),
                                 quiet_end ? nullptr : &quiet_end.error(), visible_start ? nullptr : &visible_start.error(),
                                 visible_end ? nullptr : &visible_end.error()}) {
      if (e) co_return Failure(*e);
    }
    CalendarDevicePreferences next = *current;
    next.reminder_participation = *reminders;
    next.quiet_start_minute = *quiet_start;
    next.quiet_end_minute = *quiet_end;
    next.visible_day_start_minute = visible_start->value_or(current->visible_day_start_minute);
    next.visible_day_end_minute = visible_end->value_or(current->visible_day_end_minute);
    auto stored = co_await store_->set(user_id, next);
    if (!stored) co_return Failure(std::move(stored.error().message));
    co_return std::expected<void, std::string>{};
  }

 private:
  std::shared_ptr<CalendarStore> store_;
};

SettingsValues pomodoro_values(const TimerConfig& t) {
  return {{std::string(kMinutesKey), Number{static_cast<double>(t.duration_minutes)}},
          {std::string(kShortBreakKey), Number{static_cast<double>(t.short_break_minutes)}},
          {std::string(kLongBreakKey), Number{static_cast<double>(t.long_break_minutes)}},
          {std::string(kLabelKey), Text{t.session_label}}};
}

class PomodoroGroup final : public SettingsGroupAdapter {
 public:
  explicit PomodoroGroup(std::shared_ptr<PomodoroStore> store) : store_(std::move(store)) {}
  SettingsGroup group() const override { return SettingsGroup::pomodoro; }

  Awaitable<std::expected<SettingsValues, std::string>> read(const std::string& user_id) override {
    auto t = co_await store_->get_timer_config(user_id);
    if (!t) co_return Failure(std::move(t.error().message));
    co_return pomodoro_values(*t);
  }

  Awaitable<std::expected<void, std::string>> write(const std::string& user_id, const SettingsValues& changed) override {
    auto current = co_await store_->get_timer_config(user_id);
    if (!current) co_return Failure(std::move(current.error().message));
    SettingsValues values = merged(pomodoro_values(*current), changed);
    auto minutes = planned_number(values, kMinutesKey);
    auto short_break = planned_number(values, kShortBreakKey);
    auto long_break = planned_number(values, kLongBreakKey);
    auto label = planned_text(values, kLabelKey);
    for (const std::string* e : {minutes ? nullptr : &minutes.error(), short_break ? nullptr : &short_break.error(),
                                 long_break ? nullptr : &long_break.error(), label ? nullptr : &label.error()}) {
      if (e) co_return Failure(*e);
    }
    PomodoroConfigArgs args;
    args.duration_minutes = to_count(*minutes);
    args.session_label = *label;
    // A label that no longer names the selected preset makes it a custom one.
    if (current->selected_preset && *current->selected_preset == *label) args.selected_preset = current->selected_preset;
    args.selected_tag_id = current->selected_tag_id;
    args.short_break_minutes = to_count(*short_break);
    args.long_break_minutes = to_count(*long_break);
    auto stored = co_await store_->set_pomodoro_config(user_id, args);
    if (!stored) co_return Failure(std::move(stored.error().message));
    co_return std::expected<void, std::string>{};
  }

 private:
  std::shared_ptr<PomodoroStore> store_;
};

class AccountNotificationsGroup final : public SettingsGroupAdapter {
 public:
  AccountNotificationsGroup(std::shared_ptr<AccountPreferencesStore> store, SessionCheck session)
      : store_(std::move(store)), session_(std::move(session)) {}
  SettingsGroup group() const override { return SettingsGroup::account_notifications; }

  Awaitable<std::expected<SettingsValues, std::string>> read(const std::string& user_id) override {
    if (!co_await session_(user_id)) co_return Failure("not ready");
    auto flag = co_await store_->notify_pomodoro_complete(user_id);
    if (!flag) co_return Failure(std::move(flag.error().message));
    co_return SettingsValues{{std::string(kPomodoroCompleteKey), Flag{*flag}}};
  }

  Awaitable<std::expected<void, std::string>> write(const std::string& user_id, const SettingsValues& changed) override {
    if (!co_await session_(user_id)) co_return Failure("not ready");
    if (!changed.contains(kPomodoroCompleteKey)) co_return std::expected<void, std::string>{};
    auto flag = planned_flag(changed, kPomodoroCompleteKey);
    if (!flag) co_return Failure(std::move(flag.error()));
    auto stored = co_await store_->set_notify_pomodoro_complete(user_id, *flag);
    if (!stored) co_return Failure(std::move(stored.error().message));
    co_return std::expected<void, std::string>{};
  }

 private:
  std::shared_ptr<AccountPreferencesStore> store_;
  SessionCheck session_;
};

SettingsGroup group_of(std::string_view key) { return find_settings_field(key)->group; }

}  // namespace

std::unique_ptr<SettingsGroupAdapter> appearance_group(std::shared_ptr<config::ConfigFile> file,
                                                       async::BlockingPool blocking) {
  return std::make_unique<AppearanceGroup>(std::move(file), std::move(blocking));
}
std::unique_ptr<SettingsGroupAdapter> calendar_group(std::shared_ptr<CalendarStore> store) {
  return std::make_unique<CalendarGroup>(std::move(store));
}
std::unique_ptr<SettingsGroupAdapter> pomodoro_group(std::shared_ptr<PomodoroStore> store) {
  return std::make_unique<PomodoroGroup>(std::move(store));
}
std::unique_ptr<SettingsGroupAdapter> account_notifications_group(std::shared_ptr<AccountPreferencesStore> store,
                                                                  SessionCheck session_user_matches) {
  return std::make_unique<AccountNotificationsGroup>(std::move(store), std::move(session_user_matches));
}

std::uint32_t to_count(double x) {
  if (std::isnan(x) || x < 0) return 0;
  if (x > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

Awaitable<SettingsSnapshot> snapshot_settings(SettingsGroups& groups, const std::string& user_id) {
  SettingsSnapshot snapshot;
  for (auto& group : groups) {
    auto values = co_await group->read(user_id);
    if (!values) continue;
    for (auto& [key, value] : *values) snapshot.insert_or_assign(key, std::move(value));
  }
  co_return snapshot;
}

SettingsPlan plan_settings_changes(const SettingsValues& file, const std::optional<SettingsValues>& baseline,
                                   const SettingsSnapshot& snapshot) {
  SettingsPlan plan;
  for (const auto& [key, value] : file) {
    if (baseline) {
      auto last = baseline->find(key);
      if (last != baseline->end() && setting_values_equal(last->second, value)) continue;
    }
    auto current = snapshot.find(key);
    if (current == snapshot.end()) {
      plan.unavailable.push_back(key);
      continue;
    }
    if (setting_values_equal(current->second, value)) continue;
    const SettingsGroup group = group_of(key);
    auto [entry, created] = plan.groups.try_emplace(group);
    if (created) {
      for (const SettingsField& field : kSettingsFields) {
        if (field.group != group) continue;
        if (auto it = snapshot.find(field.key); it != snapshot.end()) entry->second.insert_or_assign(it->first, it->second);
      }
    }
    entry->second.insert_or_assign(key, value);
  }
  return plan;
}

std::vector<std::string> changed_group_keys(SettingsGroup group, const SettingsValues& planned,
                                            const SettingsSnapshot& snapshot) {
  std::vector<std::string> keys;
  for (const SettingsField& field : kSettingsFields) {
    if (field.group != group) continue;
    auto p = planned.find(field.key);
    auto s = snapshot.find(field.key);
    if (p != planned.end() && s != snapshot.end() && !setting_values_equal(p->second, s->second)) {
      keys.emplace_back(field.key);
    }
  }
  return keys;
}

Awaitable<ApplyOutcome> apply_settings_plan(SettingsGroups& groups, const std::string& user_id,
                                            const SettingsPlan& plan, const SettingsSnapshot& snapshot,
                                            UiLanguage language) {
  ApplyOutcome outcome;
  for (const std::string& key : plan.unavailable) {
    outcome.errors.push_back({key, std::string(ui_language::pick(kNotAvailable, language))});
  }
  for (const auto& [group, planned] : plan.groups) {
    std::vector<std::string> keys = changed_group_keys(group, planned, snapshot);
    SettingsValues changed;
    for (const auto& key : keys) changed.insert_or_assign(key, planned.at(key));
    SettingsGroupAdapter* adapter = nullptr;
    for (auto& g : groups) {
      if (g->group() == group) adapter = g.get();
    }
    std::expected<void, std::string> written =
        adapter ? co_await adapter->write(user_id, changed) : std::expected<void, std::string>(Failure("not ready"));
    if (written) {
      outcome.applied += static_cast<std::uint32_t>(keys.size());
    } else {
      for (const auto& key : keys) outcome.errors.push_back({key, written.error()});
    }
  }
  co_return outcome;
}

}  // namespace sorvane::settings_file

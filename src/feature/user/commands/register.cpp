#include "feature/user/commands/register.hpp"

#include "app/teardown/reset_rows.hpp"
#include "feature/settings_file/runtime.hpp"
#include "feature/user/commands/commands.hpp"
#include "lib/router/command.hpp"

namespace sorvane::user {

namespace {

class SignedInUser final : public settings_file::SignedInUserSource {
 public:
  explicit SignedInUser(std::shared_ptr<UserContextSlot> slot) : slot_(std::move(slot)) {}
  Awaitable<std::optional<std::string>> signed_in_user() override { return slot_->signed_in_user(); }

 private:
  std::shared_ptr<UserContextSlot> slot_;
};

class AccountNotifications final : public settings_file::AccountPreferencesStore {
 public:
  AccountNotifications(platform::Shell& app, std::shared_ptr<UserContextSlot> slot) : app_(app), slot_(std::move(slot)) {}

  Awaitable<std::expected<bool, CmdError>> notify_pomodoro_complete(const std::string& user_id) override {
    if (co_await slot_->signed_in_user() != user_id) co_return std::unexpected(user_cmd_error_not_ready());
    auto preferences = co_await get_user_preferences(*slot_, false);
    if (!preferences) co_return std::unexpected(std::move(preferences.error()));
    co_return preferences->notify_pomodoro_complete;
  }

  Awaitable<std::expected<void, CmdError>> set_notify_pomodoro_complete(const std::string& user_id, bool value) override {
    if (co_await slot_->signed_in_user() != user_id) co_return std::unexpected(user_cmd_error_not_ready());
    UpdatePreferencesArgs args;
    args.notify_pomodoro_complete = value;
    auto updated = co_await update_user_preferences(app_, std::move(args), *slot_, nullptr);
    if (!updated) co_return std::unexpected(std::move(updated.error()));
    co_return std::expected<void, CmdError>{};
  }

 private:
  platform::Shell& app_;
  std::shared_ptr<UserContextSlot> slot_;
};

}  // namespace

std::shared_ptr<PreferencesCache> preferences_cache(platform::StateRegistry& states) {
  return std::dynamic_pointer_cast<PreferencesCache>(states.try_get<focus_pipeline::PreferencesCache>());
}

void plug_settings_ports(platform::Shell& app) {
  auto settings = app.states().try_get<settings_file::SettingsRuntime>();
  auto slot = app.states().try_get<UserContextSlot>();
  if (!settings || !slot) return;
  settings->update_ports([&](settings_file::SettingsPorts& ports) {
    ports.user_source = std::make_shared<SignedInUser>(slot);
    ports.account = std::make_shared<AccountNotifications>(app, slot);
  });
}

Awaitable<void> publish_user_context(platform::Shell& app, UserContext context) {
  if (auto slot = app.states().try_get<UserContextSlot>()) co_await slot->publish(std::move(context));
  plug_settings_ports(app);
}

void register_user(registry::Feature& f) {
  f.state<IconStateSlot>(15, "SharedStateSlot");
  f.state<UserContextSlot>(18, "UserContextSlot");
  f.service<focus_pipeline::PreferencesCache>(60, "PreferencesCache", [](const registry::SetupInputs&) {
    return std::shared_ptr<focus_pipeline::PreferencesCache>(std::make_shared<PreferencesCache>());
  });

  f.command(router::task<"user_update_profile">(&user_update_profile, router::state<UserContextSlot>("slot"),
                                                router::arg<UpdateProfileArgs>("args")));
  f.command(router::task<"user_get_preferences">(&user_get_preferences, router::state<UserContextSlot>("slot"),
                                                 router::arg<std::optional<bool>>("refreshFocusCapacity")));
  f.command(router::task<"user_update_preferences">(&user_update_preferences, router::app(),
                                                    router::arg<UpdatePreferencesArgs>("args"),
                                                    router::state<UserContextSlot>("slot"),
                                                    router::state<IconStateSlot>("icons")));
  f.command(router::task<"app_settings_upsert">(&app_settings_upsert, router::app(),
                                                router::state<UserContextSlot>("slot"),
                                                router::arg<UpsertAppSettingArgs>("args")));
  f.command(router::task<"app_settings_list">(&app_settings_list, router::state<UserContextSlot>("slot")));
  f.command(router::task<"app_settings_set_blacklisted">(&app_settings_set_blacklisted, router::app(),
                                                         router::state<UserContextSlot>("slot"),
                                                         router::arg<SetBlacklistedArgs>("args")));
  f.command(router::task<"user_app_groups_get">(&user_app_groups_get, router::state<UserContextSlot>("slot")));
  f.command(router::task<"user_app_groups_set">(&user_app_groups_set, router::state<UserContextSlot>("slot"),
                                                router::arg<AppIdentityGroups>("groups")));
  f.command(router::task<"user_pinned_rooms_get">(&user_pinned_rooms_get, router::state<UserContextSlot>("slot")));
  f.command(router::task<"user_pinned_rooms_set">(&user_pinned_rooms_set, router::state<UserContextSlot>("slot"),
                                                  router::arg<std::vector<std::string>>("roomIds")));

  teardown::register_reset(f, "UserContextGeneric", [](registry::TeardownContext& ctx) -> Awaitable<void> {
    if (auto slot = ctx.app.states().try_get<UserContextSlot>()) co_await slot->clear();
  });
  teardown::register_reset(f, "SharedStateSlot", [](registry::TeardownContext& ctx) -> Awaitable<void> {
    if (auto slot = ctx.app.states().try_get<IconStateSlot>()) co_await slot->state.clear();
  });
}

}  // namespace sorvane::user

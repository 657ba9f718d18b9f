#include "feature/settings_file/stores.hpp"

namespace sorvane::settings_file {
namespace {

class Nobody final : public SignedInUserSource {
 public:
  Awaitable<std::optional<std::string>> signed_in_user() override { co_return std::nullopt; }
};

class NoCalendar final : public CalendarStore {
 public:
  Awaitable<std::expected<CalendarDevicePreferences, cmd_ctx::CmdError>> get(const std::string&) override {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("calendar"));
  }
  Awaitable<std::expected<void, cmd_ctx::CmdError>> set(const std::string&, const CalendarDevicePreferences&) override {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("calendar"));
  }
};

class NoPomodoro final : public PomodoroStore {
 public:
  Awaitable<std::expected<TimerConfig, cmd_ctx::CmdError>> get_timer_config(const std::string&) override {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("toolbox"));
  }
  Awaitable<std::expected<void, cmd_ctx::CmdError>> set_pomodoro_config(const std::string&,
                                                                        const PomodoroConfigArgs&) override {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("toolbox"));
  }
};

class NoAccount final : public AccountPreferencesStore {
 public:
  Awaitable<std::expected<bool, cmd_ctx::CmdError>> notify_pomodoro_complete(const std::string&) override {
    co_return std::unexpected(cmd_ctx::CmdError{"not_ready", "user feature 未就绪（未登录或 UserState 未注入）", {}});
  }
  Awaitable<std::expected<void, cmd_ctx::CmdError>> set_notify_pomodoro_complete(const std::string&, bool) override {
    co_return std::unexpected(cmd_ctx::CmdError{"not_ready", "user feature 未就绪（未登录或 UserState 未注入）", {}});
  }
};

}  // namespace

std::shared_ptr<SignedInUserSource> nobody_signed_in() { return std::make_shared<Nobody>(); }
std::shared_ptr<CalendarStore> unavailable_calendar_store() { return std::make_shared<NoCalendar>(); }
std::shared_ptr<PomodoroStore> unavailable_pomodoro_store() { return std::make_shared<NoPomodoro>(); }
std::shared_ptr<AccountPreferencesStore> unavailable_account_preferences() { return std::make_shared<NoAccount>(); }

}  // namespace sorvane::settings_file

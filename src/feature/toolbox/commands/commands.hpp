#pragma once
// The toolbox commands, as the router binds them.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/auth/auth_state.hpp"
#include "feature/toolbox/commands/frame.hpp"
#include "feature/toolbox/payload.hpp"
#include "feature/toolbox/ports.hpp"

namespace sorvane::toolbox {

template <class T>
using Task = boost::asio::awaitable<CmdResult<T>>;
using Slot = std::shared_ptr<ToolboxStateSlot>;
using Auth = std::shared_ptr<auth::AuthState>;
using App = std::reference_wrapper<platform::Shell>;

// ---- Arguments ---------------------------------------------------------------

struct ReminderTargetArgs {
  std::optional<ReminderRef> reminder_ref;
};
constexpr auto json_form(json::Tag<ReminderTargetArgs>) {
  return json::record<ReminderTargetArgs>("ReminderTargetArgs",
                                          json::field<&ReminderTargetArgs::reminder_ref>("reminder_ref", json::defaulted));
}

struct PomodoroConfigArgs {
  std::uint32_t duration_minutes = 0;
  std::string label;
  std::optional<std::string> preset_name;
  std::optional<std::string> tag_id;
  std::optional<std::uint32_t> short_break_minutes;
  std::optional<std::uint32_t> long_break_minutes;
};
constexpr auto json_form(json::Tag<PomodoroConfigArgs>) {
  using T = PomodoroConfigArgs;
  return json::record<T>("PomodoroConfigArgs", json::field<&T::duration_minutes>("duration_minutes"),
                         json::field<&T::label>("label"), json::field<&T::preset_name>("preset_name"),
                         json::field<&T::tag_id>("tag_id"), json::field<&T::short_break_minutes>("short_break_minutes"),
                         json::field<&T::long_break_minutes>("long_break_minutes"));
}

struct ReminderConfigArgs {
  std::uint32_t interval_minutes = 0;
  std::uint8_t recurrence = 0;
  std::uint8_t weekday_flags = 0;
  std::optional<ReminderRef> selected_reminder_ref;
  bool select_only = false;
};
constexpr auto json_form(json::Tag<ReminderConfigArgs>) {
  using T = ReminderConfigArgs;
  return json::record<T>("ReminderConfigArgs", json::field<&T::interval_minutes>("interval_minutes"),
                         json::field<&T::recurrence>("recurrence"), json::field<&T::weekday_flags>("weekday_flags"),
                         json::field<&T::selected_reminder_ref>("selected_reminder_ref"),
                         json::field<&T::select_only>("select_only", json::defaulted));
}

struct ToolboxSetActiveArgs {
  bool active = false;
  std::string expected_user_id;
};
constexpr auto json_form(json::Tag<ToolboxSetActiveArgs>) {
  using T = ToolboxSetActiveArgs;
  return json::record<T>("ToolboxSetActiveArgs", json::field<&T::active>("active"),
                         json::field<&T::expected_user_id>("expected_user_id"));
}

struct CalendarFocusStartArgs {
  std::string work_block_id;
  std::string focus_session_id;
};
constexpr auto json_form(json::Tag<CalendarFocusStartArgs>) {
  using T = CalendarFocusStartArgs;
  return json::record<T>("CalendarFocusStartArgs", json::field<&T::work_block_id>("work_block_id"),
                         json::field<&T::focus_session_id>("focus_session_id"));
}

struct ReminderAddArgs {
  std::string name;
  std::string message;
};
constexpr auto json_form(json::Tag<ReminderAddArgs>) {
  return json::record<ReminderAddArgs>("ReminderAddArgs", json::field<&ReminderAddArgs::name>("name"),
                                       json::field<&ReminderAddArgs::message>("message"));
}

struct ToolboxIdArgs {
  std::string id;
};
constexpr auto json_form(json::Tag<ToolboxIdArgs>) {
  return json::record<ToolboxIdArgs>("ToolboxIdArgs", json::field<&ToolboxIdArgs::id>("id"));
}

struct TodoUpsertArgs {
  std::optional<std::string> id;
  std::string title;
};
constexpr auto json_form(json::Tag<TodoUpsertArgs>) {
  return json::record<TodoUpsertArgs>("TodoUpsertArgs", json::field<&TodoUpsertArgs::id>("id"),
                                      json::field<&TodoUpsertArgs::title>("title"));
}

struct TodoReorderArgs {
  std::string id;
  std::optional<std::string> before_id;
  std::optional<std::string> after_id;
};
constexpr auto json_form(json::Tag<TodoReorderArgs>) {
  using T = TodoReorderArgs;
  return json::record<T>("TodoReorderArgs", json::field<&T::id>("id"), json::field<&T::before_id>("before_id"),
                         json::field<&T::after_id>("after_id"));
}

struct ArchiveListArgs {
  std::string mode;
  std::int64_t anchor_ms = 0;
};
constexpr auto json_form(json::Tag<ArchiveListArgs>) {
  return json::record<ArchiveListArgs>("ArchiveListArgs", json::field<&ArchiveListArgs::mode>("mode"),
                                       json::field<&ArchiveListArgs::anchor_ms>("anchor_ms"));
}

struct SessionsRangeArgs {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};
constexpr auto json_form(json::Tag<SessionsRangeArgs>) {
  return json::record<SessionsRangeArgs>("SessionsRangeArgs", json::field<&SessionsRangeArgs::from_ms>("from_ms"),
                                         json::field<&SessionsRangeArgs::to_ms>("to_ms"));
}

struct RuntimeStatus {
  std::string user_id;
};
constexpr auto json_form(json::Tag<RuntimeStatus>) {
  return json::record<RuntimeStatus>("RuntimeStatus", json::field<&RuntimeStatus::user_id>("user_id"));
}

struct CalendarStartReply {
  bool os_permission_granted = true;
  std::string focus_session_id;
};
constexpr auto json_form(json::Tag<CalendarStartReply>) {
  using T = CalendarStartReply;
  return json::record<T>("CalendarStartReply", json::field<&T::os_permission_granted>("os_permission_granted"),
                         json::field<&T::focus_session_id>("focus_session_id"));
}

// ---- Pomodoro and reminder timers ----------------------------------------------

Task<PermissionReply> toolbox_pomodoro_start(App app, Slot slot, std::string expected_user_id);
Task<void> toolbox_pomodoro_pause(App app, Slot slot, std::string expected_user_id);
Task<void> toolbox_pomodoro_resume(App app, Slot slot, std::string expected_user_id);
Task<void> toolbox_pomodoro_skip(App app, Slot slot, std::string expected_user_id);
Task<void> toolbox_pomodoro_reset(App app, Slot slot, std::string expected_user_id);
Task<CalendarStartReply> toolbox_pomodoro_start_for_calendar(App app, Slot slot, std::shared_ptr<ToolboxPorts> ports,
                                                            Auth auth, std::string expected_user_id,
                                                            CalendarFocusStartArgs args);

Task<PermissionReply> toolbox_reminder_start(App app, Slot slot, std::string expected_user_id,
                                             std::optional<ReminderTargetArgs> args);
Task<void> toolbox_reminder_pause(App app, Slot slot, std::string expected_user_id,
                                  std::optional<ReminderTargetArgs> args);
Task<void> toolbox_reminder_resume(App app, Slot slot, std::string expected_user_id,
                                   std::optional<ReminderTargetArgs> args);
Task<void> toolbox_reminder_reset(App app, Slot slot, std::string expected_user_id,
                                  std::optional<ReminderTargetArgs> args);

// ---- Configuration -------------------------------------------------------------

Task<TimerConfig> toolbox_config_get(Slot slot, std::string expected_user_id);
Task<ToolboxTimerSnapshot> toolbox_pomodoro_config_set(App app, Slot slot, std::string expected_user_id,
                                                       PomodoroConfigArgs args);
Task<ToolboxTimerSnapshot> toolbox_reminder_config_set(App app, Slot slot, Auth auth, std::string expected_user_id,
                                                       ReminderConfigArgs args);
// The command-level read of the stored configuration.
Task<TimerConfig> get_timer_config(const ToolboxStateSlot& slot, std::string_view expected_user_id);

// ---- Status ----------------------------------------------------------------------

Task<ToolboxTimerSnapshot> toolbox_status_get(Slot slot, std::string expected_user_id);
Task<RuntimeStatus> toolbox_runtime_status(Slot slot);
Task<void> toolbox_set_active(Slot slot, std::shared_ptr<ToolboxActiveFlag> flag, ToolboxSetActiveArgs args);

// ---- Custom reminders ------------------------------------------------------------

Task<ReminderView> toolbox_reminders_add(Slot slot, std::string expected_user_id, ReminderAddArgs args);
Task<std::vector<ReminderView>> toolbox_reminders_list(Slot slot, Auth auth, std::string expected_user_id);
Task<void> toolbox_reminders_delete(Slot slot, std::string expected_user_id, ToolboxIdArgs args);

// ---- Todos -------------------------------------------------------------------------

Task<std::vector<TodoView>> toolbox_todo_list(Slot slot, Auth auth, std::string expected_user_id);
Task<TodoView> toolbox_todo_upsert(Slot slot, Auth auth, std::string expected_user_id, TodoUpsertArgs args);
Task<TodoView> toolbox_todo_toggle(Slot slot, Auth auth, std::string expected_user_id, ToolboxIdArgs args);
Task<void> toolbox_todo_delete(Slot slot, std::string expected_user_id, ToolboxIdArgs args);
Task<std::uint32_t> toolbox_todo_archive_completed(Slot slot, Auth auth, std::string expected_user_id);
Task<TodoArchivePage> toolbox_todo_archive_list(Slot slot, Auth auth, std::string expected_user_id,
                                                ArchiveListArgs args);
Task<void> toolbox_todo_reorder(Slot slot, Auth auth, std::string expected_user_id, TodoReorderArgs args);

// ---- Sessions ----------------------------------------------------------------------

// The sessions completed in [from, to), in the order their rows were read.
Task<std::vector<SessionView>> list_sessions_in_window(const ToolboxContextGeneric& ctx,
                                                       const encryption::AccessToken& token, std::int64_t from_ms,
                                                       std::int64_t to_ms);
Task<SessionsTodayReply> toolbox_sessions_today(Slot slot, Auth auth, std::string expected_user_id);
Task<std::vector<SessionView>> toolbox_sessions_range(Slot slot, Auth auth, std::string expected_user_id,
                                                      SessionsRangeArgs args);

}  // namespace sorvane::toolbox

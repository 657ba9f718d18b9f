#pragma once
// What the toolbox uses of subsystems that other issues build: the alert
// worker, the account's preferences and the calendar. Each has a stand-in
// here; the owners replace them through ToolboxPorts::update once they land.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "feature/config/app_config.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/toolbox/engine/texts.hpp"
#include "feature/toolbox/engine/types.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/sync/record.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::toolbox {

// ---- Alerts ------------------------------------------------------------------

// One alert as the worker takes it: the kind is its category, the topic key
// its tag; the token and the probe bind it to the session that raised it.
struct Alert {
  std::string title;
  std::string body;
  std::string tag;
  AlertKind kind = AlertKind::reminder;
  std::optional<async::CancellationToken> lease_token;
  std::function<bool()> lease_check;
};

enum class AlertOutcome : std::uint8_t { system, popup, nothing };

class AlertPort {
 public:
  virtual ~AlertPort() = default;
  // The alert switches of "config.toml" (defaults when it is missing or
  // unreadable); an error when the read itself failed.
  virtual boost::asio::awaitable<std::expected<config::AlertsConfig, std::string>> load_alerts_config() = 0;
  // Waits at most 8 seconds for the alert worker.
  virtual boost::asio::awaitable<AlertOutcome> dispatch_alert(Alert alert, platform::Shell& app) = 0;
};

// ---- Preferences ----------------------------------------------------------------

class PreferencesPort {
 public:
  virtual ~PreferencesPort() = default;
  // The cached preference; true while the account's own is not loaded.
  virtual boost::asio::awaitable<bool> notify_pomodoro_complete() = 0;
};

// ---- Calendar ----------------------------------------------------------------------

// A row of a calendar record table, as far as the toolbox reads it.
struct CalendarRecordRow {
  std::string id;
  bool deleted = false;
  std::optional<db::Blob> payload_ciphertext;
  std::optional<db::Blob> payload_nonce;
  std::optional<std::int32_t> dek_version;
};

// The fields of a calendar item that the calendar-linked start reads.
struct ItemPayload {
  std::string kind;    // "appointment", "work_block", "deadline"
  std::string status;  // "planned", "completed", "skipped", "cancelled"
  std::optional<std::string> recurrence_rule;
};

// The calendar context as the calendar-linked start uses it, read under the
// calendar slot's read lock (released when this is dropped).
struct CalendarContextView {
  ids::Uuid user_id;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  std::function<bool()> session_current;
  std::shared_ptr<void> hold;
};

// The published calendar runtime, for announcing a new focus link.
struct CalendarRuntimeView {
  db::Pool pool;
  session::SessionCommitGate gate;
  std::function<void()> raise_change;
  std::string user_id;
};

// The calendar's operations that the toolbox relies on. The three table
// operations run the calendar's fixed statements on the account database;
// the rest is the calendar's to supply.
class CalendarPort {
 public:
  virtual ~CalendarPort() = default;
  // The calendar context, or none when its slot is empty.
  virtual boost::asio::awaitable<std::optional<CalendarContextView>> read_context() = 0;
  // The published calendar runtime, or none.
  virtual boost::asio::awaitable<std::optional<CalendarRuntimeView>> runtime() = 0;
  // None when the row has no sealed payload.
  virtual boost::asio::awaitable<std::expected<std::optional<ItemPayload>, cmd_ctx::CmdError>> decode_item_payload(
      const CalendarContextView& context, encryption::AccessToken token, const CalendarRecordRow& row) = 0;

  // "SELECT * FROM calendar_items_local WHERE id = ?1".
  virtual boost::asio::awaitable<db::Result<std::optional<CalendarRecordRow>>> fetch_item(const db::Pool& pool,
                                                                                        std::string id);
  // Live rows of "calendar_focus_links_local".
  virtual boost::asio::awaitable<db::Result<std::int64_t>> count_live_focus_links(const db::Pool& pool);
  virtual boost::asio::awaitable<db::Result<void>> clear_pending_focus_origin(const db::Pool& pool,
                                                                             CalendarFocusOrigin origin);
};

// "本地日程数据库错误: " and the error.
cmd_ctx::CmdError cmd_error_calendar_db(const db::Error& error);

// Until the calendar lands: no context, no runtime.
std::shared_ptr<CalendarPort> no_calendar();

// ---- The ports ---------------------------------------------------------------------

struct ToolboxPortSet {
  std::shared_ptr<AlertPort> alerts;
  std::shared_ptr<PreferencesPort> preferences;
  std::shared_ptr<CalendarPort> calendar;
};

// Process state. Starts with the stand-ins: default alert switches, no alert
// shown, the default preference, and no calendar.
class ToolboxPorts {
 public:
  ToolboxPorts();
  void update(const std::function<void(ToolboxPortSet&)>& change);
  ToolboxPortSet get() const;

 private:
  mutable std::mutex mutex_;
  ToolboxPortSet ports_;
};

// Reads the switches with `load_config` on the blocking pool and shows
// nothing: no alert worker in this build.
std::shared_ptr<AlertPort> stand_in_alerts(std::function<config::AlertsConfig()> load_config,
                                           std::optional<async::BlockingPool> blocking);
std::shared_ptr<PreferencesPort> default_preferences();

}  // namespace sorvane::toolbox

#include "feature/toolbox/ports.hpp"

#include "kernel/async/blocking.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

template <class F>
auto on_connection(db::Pool pool, F f) -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
  using R = std::invoke_result_t<F&, db::Connection&>;
  auto conn = co_await pool.acquire();
  if (!conn) co_return R(std::unexpect, std::move(conn.error()));
  co_return co_await conn->run(std::move(f));
}

class StandInAlerts final : public AlertPort {
 public:
  StandInAlerts(std::function<config::AlertsConfig()> load, std::optional<async::BlockingPool> blocking)
      : load_(std::move(load)), blocking_(std::move(blocking)) {}
  asio::awaitable<std::expected<config::AlertsConfig, std::string>> load_alerts_config() override {
    if (!load_ || !blocking_) co_return config::AlertsConfig{};
    std::string failure;
    try {
      co_return co_await async::run_blocking(*blocking_, load_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    co_return std::unexpected(std::move(failure));
  }
  // No alert worker in this build: nothing is shown.
  asio::awaitable<AlertOutcome> dispatch_alert(Alert, platform::Shell&) override { co_return AlertOutcome::nothing; }

 private:
  std::function<config::AlertsConfig()> load_;
  std::optional<async::BlockingPool> blocking_;
};

class DefaultPreferences final : public PreferencesPort {
 public:
  asio::awaitable<bool> notify_pomodoro_complete() override { co_return true; }
};

class NoCalendar final : public CalendarPort {
 public:
  asio::awaitable<std::optional<CalendarContextView>> read_context() override { co_return std::nullopt; }
  asio::awaitable<std::optional<CalendarRuntimeView>> runtime() override { co_return std::nullopt; }
  asio::awaitable<std::expected<std::optional<ItemPayload>, cmd_ctx::CmdError>> decode_item_payload(
      const CalendarContextView&, encryption::AccessToken, const CalendarRecordRow&) override {
    co_return std::unexpected(cmd_ctx::cmd_error_not_ready("calendar"));
  }
};

}  // namespace

asio::awaitable<db::Result<std::optional<CalendarRecordRow>>> CalendarPort::fetch_item(const db::Pool& pool,
                                                                                     std::string id) {
  return on_connection(pool, [id = std::move(id)](db::Connection& c) -> db::Result<std::optional<CalendarRecordRow>> {
    auto stmt = SORVANE_TRY(c.prepare("SELECT * FROM calendar_items_local WHERE id = ?1"));
    stmt.bind_all(id);
    for (db::Result<db::Row> row : stmt.rows()) {
      if (!row) return std::unexpected(std::move(row.error()));
      auto envelope = sync::read_sync_row(*row);
      if (!envelope) {
        return std::unexpected(db::Error{db::ErrorKind::type_mismatch, db::rc::mismatch, db::rc::mismatch,
                                         std::move(envelope.error()), std::string(stmt.sql())});
      }
      return CalendarRecordRow{envelope->id, envelope->deleted, envelope->payload_ciphertext, envelope->payload_nonce,
                               envelope->dek_version};
    }
    return std::nullopt;
  });
}

asio::awaitable<db::Result<std::int64_t>> CalendarPort::count_live_focus_links(const db::Pool& pool) {
  return on_connection(pool, [](db::Connection& c) -> db::Result<std::int64_t> {
    auto n = SORVANE_TRY(c.query_one<std::int64_t>("SELECT COUNT(*) AS count FROM calendar_focus_links_local WHERE "
                                                   "deleted = 0"));
    return n.value_or(0);
  });
}

asio::awaitable<db::Result<void>> CalendarPort::clear_pending_focus_origin(const db::Pool& pool,
                                                                          CalendarFocusOrigin origin) {
  return on_connection(pool, [origin = std::move(origin)](db::Connection& c) -> db::Result<void> {
    SORVANE_TRY(c.exec("DELETE FROM calendar_pending_focus_origins WHERE focus_session_id=?1 AND focus_link_id=?2",
                       origin.focus_session_id, origin.focus_link_id));
    return {};
  });
}

cmd_ctx::CmdError cmd_error_calendar_db(const db::Error& error) {
  return cmd_ctx::cmd_error_internal("本地日程数据库错误: " + error.to_string());
}

std::shared_ptr<CalendarPort> no_calendar() { return std::make_shared<NoCalendar>(); }

std::shared_ptr<AlertPort> stand_in_alerts(std::function<config::AlertsConfig()> load_config,
                                           std::optional<async::BlockingPool> blocking) {
  return std::make_shared<StandInAlerts>(std::move(load_config), std::move(blocking));
}

std::shared_ptr<PreferencesPort> default_preferences() { return std::make_shared<DefaultPreferences>(); }

ToolboxPorts::ToolboxPorts() : ports_{stand_in_alerts({}, std::nullopt), default_preferences(), no_calendar()} {}

void ToolboxPorts::update(const std::function<void(ToolboxPortSet&)>& change) {
  std::lock_guard lock(mutex_);
  change(ports_);
}

ToolboxPortSet ToolboxPorts::get() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

}  // namespace sorvane::toolbox

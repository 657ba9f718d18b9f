#include "feature/toolbox/engine/alerts.hpp"

#include "kernel/async/task.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/siphash.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

std::string serialize_toolbox_fired(AlertKind kind, std::string_view title, std::string_view body, bool os_delivered) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("kind");
  w.string(alert_kind_name(kind));
  w.key("title");
  w.string(title);
  w.key("body");
  w.string(body);
  w.key("os_delivered");
  w.boolean(os_delivered);
  w.end_object();
  return out;
}

std::string alert_topic_key(AlertKind kind, std::string_view title, std::string_view body) {
  if (kind != AlertKind::reminder) return "pomodoro";
  std::string text(title);
  text += '\n';
  text += body;
  return text::hashed_topic_key("reminder", text);
}

asio::awaitable<void> deliver_toolbox_alert(ToolboxAlert a) {
  if (a.token.is_cancelled() || !a.gate.is_current()) co_return;
  auto switches = co_await a.alerts->load_alerts_config();
  if (switches) {
    bool deliver = switches->timer_alerts;
    if (a.kind == AlertKind::pomodoro_break) deliver = deliver && switches->pomodoro_break_alert;
    if (a.kind == AlertKind::reminder) deliver = deliver && switches->reminder_alert;
    if (!deliver) {
      SLOG_INFO(kAlertsLogTarget, "toolbox alert off in settings", {"kind", alert_kind_name(a.kind)});
      co_return;
    }
  }
  Alert request{a.title, a.body, alert_topic_key(a.kind, a.title, a.body), a.kind, a.token,
                [gate = a.gate] { return gate.is_current(); }};
  const AlertOutcome outcome = co_await a.alerts->dispatch_alert(std::move(request), *a.app);
  if (a.token.is_cancelled()) co_return;
  const std::string payload = serialize_toolbox_fired(a.kind, a.title, a.body, outcome != AlertOutcome::nothing);
  a.gate.run_if_current([&] {
    auto emitted = a.app->emit_text_all("toolbox:fired", payload);
    if (!emitted) SLOG_WARN(kAlertsLogTarget, "toolbox:fired emit 失败", {"e", emitted.error()});
  });
}

void raise_toolbox_alert(ToolboxAlert alert) {
  const auto executor = alert.app->executor();
  async::spawn(executor, "toolbox.alert", [alert = std::move(alert)]() mutable {
    return deliver_toolbox_alert(std::move(alert));
  }).detach();
}

}  // namespace sorvane::toolbox

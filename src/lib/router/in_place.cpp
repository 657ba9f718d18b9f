#include "lib/router/in_place.hpp"

#include "kernel/json/codec.hpp"
#include "kernel/logging/log.hpp"
#include "lib/router/main_window.hpp"

#include <utility>

namespace sorvane::router {

constexpr auto json_form(json::Tag<TrayDestination>) {
  using D = TrayDestination;
  return json::unit_enum<D>("TrayDestination",
                            {{"overview", D::overview}, {"toolbox", D::toolbox}, {"settings", D::settings}});
}

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::lib::in_place";

RawJson take(const PendingDeeplink& slot, DeeplinkPlace place) {
  auto action = slot.take(place);
  return RawJson{action ? std::move(action->json) : std::string("null")};
}

}  // namespace

std::string_view destination_text(TrayDestination destination) {
  switch (destination) {
    case TrayDestination::overview:
      return "overview";
    case TrayDestination::toolbox:
      return "toolbox";
    case TrayDestination::settings:
      return "settings";
  }
  return "overview";
}

void window_show_main(platform::Shell& app) { show_main_window(app); }

std::expected<void, std::string> tray_navigate(platform::Shell& app, TrayDestination destination) {
  show_main_window(app);
  auto sent = app.emit_to("main", "tray:navigate", json::Value(destination_text(destination)));
  if (!sent) return std::unexpected("发送托盘导航失败: " + sent.error());
  return {};
}

void toolbox_open_main(platform::Shell& app, const std::shared_ptr<PendingDeeplink>& slot) {
  show_main_window(app);
  auto emit = [&app](std::string_view event, std::string_view payload_json) {
    auto sent = app.emit_text_all(event, payload_json);
    if (!sent) {
      SLOG_WARN(kTarget, "emit deeplink 事件失败（toolbox_open_main）", {"e", sent.error()}, {"event", event});
    }
  };
  publish_deeplink_action(*slot, emit, DeeplinkActionText{"open_toolbox", R"({"kind":"open_toolbox"})"});
}

RawJson deeplink_take_pending(const std::shared_ptr<PendingDeeplink>& slot) {
  // Verification and password-reset links wait for their own commands.
  return take(*slot, DeeplinkPlace::general);
}

RawJson deeplink_take_pending_verify_email(const std::shared_ptr<PendingDeeplink>& slot) {
  return take(*slot, DeeplinkPlace::verify_email);
}

RawJson deeplink_take_pending_reset_password(const std::shared_ptr<PendingDeeplink>& slot) {
  return take(*slot, DeeplinkPlace::reset_password);
}

std::expected<LifecycleEpoch, json::Value> lifecycle_epoch_answer(std::string_view window, std::uint64_t word) {
  if (window == "main") return LifecycleEpoch{word >> 1};
  json::Object error;
  error.insert_or_assign("code", json::Value("permission_denied"));
  error.insert_or_assign("message", json::Value("此操作仅供主窗口使用"));
  error.insert_or_assign("reason", json::Value("main_window_required"));
  error.insert_or_assign("suspension", json::Value());
  return std::unexpected(json::Value(std::move(error)));
}

std::expected<void, std::string> write_reply(std::string& out, const LifecycleEpoch& reply) {
  json::Writer w(out);
  w.begin_object();
  w.key("auth_epoch");
  w.number(reply.auth_epoch);
  w.end_object();
  return {};
}

std::vector<Binding> in_place_commands() {
  std::vector<Binding> bindings;
  bindings.push_back(in_place<"window_show_main">(&window_show_main, app()));
  bindings.push_back(in_place<"tray_navigate">(&tray_navigate, app(), arg<TrayDestination>("destination")));
  bindings.push_back(in_place<"toolbox_open_main">(&toolbox_open_main, app(), state<PendingDeeplink>("slot")));
  bindings.push_back(in_place<"deeplink_take_pending">(&deeplink_take_pending, state<PendingDeeplink>("slot")));
  bindings.push_back(in_place<"deeplink_take_pending_verify_email">(&deeplink_take_pending_verify_email,
                                                                    state<PendingDeeplink>("slot")));
  bindings.push_back(in_place<"deeplink_take_pending_reset_password">(&deeplink_take_pending_reset_password,
                                                                      state<PendingDeeplink>("slot")));
  // "auth_get_lifecycle_epoch" is bound by the update feature, beside its
  // command service; "telemetry_log" by the telemetry feature.
  return bindings;
}

}  // namespace sorvane::router

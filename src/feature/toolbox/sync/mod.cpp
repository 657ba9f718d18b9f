#include "feature/toolbox/sync/mod.hpp"

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/db/timer_config.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/sync/driver.hpp"
#include "kernel/sync/messages.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/toolbox_service.pb.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::expected<sync::SyncReply, transport::TransportError>> sync_toolbox(
    std::shared_ptr<const transport::HttpAuthTransport> transport, std::string device_id, sync::SyncRequest request,
    std::string token) {
  v1::SyncToolboxRequest m;
  m.device_id = std::move(device_id);
  m.since_revision = request.since;
  m.todo_changes = sync::client_changes_of<v1::ToolboxClientChange>(request.pages[0]);
  m.reminder_changes = sync::client_changes_of<v1::ToolboxClientChange>(request.pages[1]);
  m.session_changes = sync::client_changes_of<v1::ToolboxClientChange>(request.pages[2]);
  auto reply = co_await transport::unary_call<v1::ToolboxService::SyncToolbox>(std::move(transport), m, token);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  sync::SyncReply out;
  out.statuses = {sync::statuses_of(std::move(reply->todo_statuses)), sync::statuses_of(std::move(reply->reminder_statuses)),
                  sync::statuses_of(std::move(reply->session_statuses))};
  out.changes = {sync::server_changes_of(std::move(reply->todo_updates)),
                 sync::server_changes_of(std::move(reply->reminder_updates)),
                 sync::server_changes_of(std::move(reply->session_updates))};
  out.has_more = reply->has_more;
  out.next_revision = reply->next_revision;
  co_return out;
}

}  // namespace

ToolboxChangedHook toolbox_changed_hook(platform::Shell& app, session::SessionCommitGate gate,
                                        std::shared_ptr<ToolboxEngine> engine) {
  return [app = &app, gate = std::move(gate), engine = std::move(engine)](std::uint64_t rejected) {
    gate.run_if_current([&] {
      auto emitted = app->emit_text_all("toolbox:changed", R"({"rejected":)" + std::to_string(rejected) + "}");
      if (!emitted) SLOG_WARN(kSyncLogTarget, "toolbox:changed emit 失败", {"e", emitted.error()});
      if (engine) engine->raise_change();
    });
  };
}

sync::SyncFeature toolbox_sync_feature(std::shared_ptr<const transport::HttpAuthTransport> transport,
                                       std::string device_id, ToolboxChangedHook changed) {
  sync::SyncFeature f;
  f.tables = {{"toolbox_todos_local", std::string(encryption::kToolboxTodoPayloadLabel)},
              {"toolbox_reminders_local", std::string(encryption::kToolboxReminderPayloadLabel)},
              {"toolbox_sessions_local", std::string(encryption::kToolboxSessionPayloadLabel)}};
  f.cursor_key = std::string(kPullRevisionKey);
  f.method = "SyncToolbox";
  f.sync = [transport = std::move(transport), device_id = std::move(device_id)](const sync::SyncRequest& request,
                                                                                const std::string& token) {
    return sync_toolbox(transport, device_id, request, token);
  };
  f.reset_reason = std::string(kToolboxResetReason);
  f.failure_message = "toolbox sync 一轮失败，进入退避";
  f.failure_event = "toolbox.sync.failed";
  f.verdict = [](const sync::SyncStatus& status) { return toolbox_verdict(status); };
  f.on_round_changed = std::move(changed);
  return f;
}

asio::awaitable<void> run_toolbox_sync_loop(ToolboxSyncInputs inputs, async::CancellationToken cancel) {
  sync::SyncDriverConfig config = sync::new_sync_driver_config(inputs.pool, inputs.access_token, std::move(cancel),
                                                               inputs.clock);
  config.signals = inputs.signals;
  co_await sync::run_sync_loop(std::move(config),
                               toolbox_sync_feature(inputs.transport, inputs.device_id, inputs.changed));
}

}  // namespace sorvane::toolbox

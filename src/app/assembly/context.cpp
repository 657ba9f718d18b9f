#include "app/assembly/context.hpp"

#include <chrono>
#include <utility>

#include "app/assembly/forms.hpp"
#include "app/mod/session_tokens.hpp"
#include "app/teardown/joins.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/user_id_event/user_id_event.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kLeftJoinLimit = 5s;

std::string user_payload(const ids::Uuid& user) { return json::encode(user_id_event::UserIdEventPayload{user}); }

}  // namespace

void log_not_wired(std::string_view step) { SLOG_DEBUG(kLogTarget, kNotWiredText, {"step", step}); }

session::EnsureAccessToken ensure_access(const auth::AuthState& auth) {
  return [tokens = auth.tokens]() { return token::ensure_access_token(tokens); };
}

TokenSource make_token_source(std::shared_ptr<const SessionContext> context) {
  return [context = std::move(context)]() {
    return session::lease_access_token(context->lease, ensure_access(context->auth));
  };
}

CheckedTokenSource make_checked_token_source(std::shared_ptr<const SessionContext> context) {
  return [context = std::move(context)]() {
    return session::checked_lease_access_token(context->lease, ensure_access(context->auth));
  };
}

// ---- Emitting actions ----

bool run_emit(platform::Shell& app, const session::SessionCommitGate& gate, EmitAction action) {
  return gate.run_if_current([&app, &action] {
    auto emitted = app.emit_text_all(action.event, action.payload);
    if (!emitted) SLOG_WARN(kLogTarget, action.warning, {action.error_field, logging::Debug{emitted.error()}});
  });
}

EmitAction activity_tags_changed(std::string payload_json) {
  return {"activity-tags:changed", std::move(payload_json), "activity-tags:changed emit 失败", "error"};
}
EmitAction activity_tags_sync_status_changed(std::string payload_json) {
  return {"activity-tags:sync-status-changed", std::move(payload_json), "activity-tags:sync-status-changed emit 失败",
          "error"};
}
EmitAction focus_records_changed(const ids::Uuid& user) {
  return {"focus:records-changed", user_payload(user), "focus:records-changed emit 失败", "e"};
}
EmitAction notes_changed() { return {"notes:changed", "null", "notes:changed emit 失败", "e"}; }
EmitAction toolbox_changed(std::uint64_t rejected) {
  return {"toolbox:changed", json::encode(ToolboxChangedPayload{rejected}), "toolbox:changed emit 失败", "e"};
}
EmitAction calendar_sync_status_changed(const ids::Uuid& user) {
  return {"calendar:sync-status-changed", user_payload(user), "calendar sync status emit failed", "error"};
}
EmitAction calendar_changed(const ids::Uuid& user) {
  return {"calendar:changed", user_payload(user), "calendar:changed emit failed", "error"};
}
EmitAction calendar_runtime_ready(const ids::Uuid& user) {
  return {"calendar:runtime-ready", user_payload(user), "calendar:runtime-ready emit failed", "error"};
}
EmitAction reward_granted(const std::string& user_id, const std::vector<RewardGrant>& grants) {
  return {"reward:granted", json::encode(RewardGrantedPayload{user_id, grants}), "reward:granted emit 失败", "e"};
}
EmitAction appsettings_changed() {
  return {"appsettings:changed", "null", "emit appsettings:changed（周期 refresh）失败", "e"};
}

PayloadNotifier activity_tags_changed_hook(platform::Shell& app, session::SessionCommitGate gate) {
  return [&app, gate](std::string payload) { run_emit(app, gate, activity_tags_changed(std::move(payload))); };
}
PayloadNotifier activity_tags_sync_status_hook(platform::Shell& app, session::SessionCommitGate gate) {
  return [&app, gate](std::string payload) {
    run_emit(app, gate, activity_tags_sync_status_changed(std::move(payload)));
  };
}
Notifier focus_records_changed_hook(platform::Shell& app, session::SessionCommitGate gate, ids::Uuid user) {
  return [&app, gate, user] { run_emit(app, gate, focus_records_changed(user)); };
}
Notifier notes_changed_hook(platform::Shell& app, session::SessionCommitGate gate) {
  return [&app, gate] { run_emit(app, gate, notes_changed()); };
}
CountNotifier toolbox_changed_hook(platform::Shell& app, session::SessionCommitGate gate,
                                   std::shared_ptr<async::Notify> engine_wakeup) {
  return [&app, gate, engine_wakeup](std::uint64_t rejected) {
    // The engine is woken inside the action: only for the current session.
    gate.run_if_current([&] {
      EmitAction action = toolbox_changed(rejected);
      auto emitted = app.emit_text_all(action.event, action.payload);
      if (!emitted) SLOG_WARN(kLogTarget, action.warning, {action.error_field, logging::Debug{emitted.error()}});
      if (engine_wakeup) engine_wakeup->notify_one();
    });
  };
}
Notifier calendar_sync_status_hook(platform::Shell& app, session::SessionCommitGate gate, ids::Uuid user) {
  return [&app, gate, user] { run_emit(app, gate, calendar_sync_status_changed(user)); };
}

// ---- Publication ----

asio::awaitable<void> shut_down_left(async::Clock& clock, LeftInSlots left, std::string_view slot) {
  if (left.empty()) co_return;
  SLOG_WARN(kLogTarget, "post-login: replaced a value left in slot", {"slot", slot});
  for (const auto& token : left.tokens) token.cancel();
  if (!left.tasks.empty()) (void)co_await teardown::join_handles_with_deadline(clock, std::move(left.tasks), kLeftJoinLimit);
}

asio::awaitable<bool> publish_runtime(const session::SessionCommitGate& gate, async::Clock& clock,
                                      RuntimePublication& publication,
                                      const std::function<std::vector<async::TaskHandle>()>& start_tasks,
                                      const async::CancellationToken& token, std::string_view slot) {
  co_await publication.lock_slots();
  LeftInSlots left;
  const bool ran = gate.run_if_current([&] {
    // Every task is started before either slot is written.
    std::vector<async::TaskHandle> tasks = start_tasks();
    left = publication.store(std::move(tasks), token);
    for (const auto& t : left.tokens) t.cancel();
  });
  publication.release_slots();
  co_await shut_down_left(clock, std::move(left), slot);
  co_return ran;
}

}  // namespace sorvane::assembly

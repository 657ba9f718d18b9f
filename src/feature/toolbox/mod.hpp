#pragma once
// What the rest of the program starts and calls of the toolbox: the step of
// post-login assembly that builds, seeds and publishes an account's toolbox,
// the readiness event, the calls of the alert actions, and the settings
// file's pomodoro store.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/mod/session_tokens.hpp"
#include "app/supervise/session_tasks.hpp"
#include "feature/settings_file/stores.hpp"
#include "feature/toolbox/commands/frame.hpp"
#include "feature/toolbox/engine/mod.hpp"
#include "feature/toolbox/sync/mod.hpp"

namespace sorvane::toolbox {

inline constexpr std::string_view kToolboxLogTarget = "sorvane_client_lib::feature::toolbox::mod";
inline constexpr std::string_view kAssemblyLogTarget = "app::assembly::post_login";

// What the toolbox's supervised jobs of one session start from; placed in
// the session's handles by the toolbox step.
struct ToolboxSession {
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  std::shared_ptr<ToolboxEngine> engine;
  std::shared_ptr<sync::SyncSignals> signals;
  ToolboxPortSet ports;
  ToolboxSyncInputs sync;
};

// What post-login assembly hands the toolbox step. The session inputs of
// `start` carry the lease, the device id, the clock and the mailbox of
// "toolbox.engine" (focus ticks, capacity 8).
struct ToolboxStep {
  platform::Shell* app = nullptr;
  supervise::SessionStart start;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  session::EnsureAccessToken ensure_access_token;
};

// What the toolbox of one session is prepared from.
struct ToolboxPreparation {
  platform::Shell* app = nullptr;
  session::SessionCommitGate gate;
  std::shared_ptr<platform::StateRegistry> handles;  // the session's, for its jobs
  ids::Uuid user;
  ids::Uuid device;
  std::shared_ptr<async::Clock> clock;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  sync::AccessTokenSource access_token;
};

// The pomodoro group of the settings file, the seeded engine (a seeding
// failure is logged and the defaults kept), the session's ToolboxSession in
// its handles, and the context to publish; none without the toolbox's states.
boost::asio::awaitable<std::optional<ToolboxContextGeneric>> prepare_toolbox(ToolboxPreparation preparation);

// The runtime over the started tasks, kept as [engine, sync].
ToolboxRuntime toolbox_runtime(std::vector<async::TaskHandle> started, const async::CancellationToken& token);

// Empties the context slot, the context dropped after the lock is released.
boost::asio::awaitable<void> empty_toolbox_context(const ToolboxStateSlot& slot);

// The toolbox step: the schema, the seeded engine, the context and runtime
// published through the session's gate with "toolbox.sync" and
// "toolbox.engine" started. A schema failure leaves the toolbox not ready and
// is no failure of the step; a session that changed meanwhile is.
boost::asio::awaitable<std::expected<void, std::string>> run_toolbox_step(ToolboxStep step);

// Emits "toolbox:runtime-ready" {"user_id"} with the text as given.
void emit_toolbox_runtime_ready(platform::Shell& app, std::string_view user_id);

// The readiness step after assembly: emits only while the sign-in epoch is
// current, the id is a UUID and the published context is that user's.
boost::asio::awaitable<void> announce_toolbox_ready(platform::Shell& app, std::function<bool()> epoch_current,
                                                    std::string user_id);

// The alert action "start_focus".
struct ToolboxChange {
  ToolboxTimerSnapshot snapshot;
};
boost::asio::awaitable<ContextGuard> acquire_toolbox_context(const ToolboxStateSlot& slot);
CmdResult<ToolboxChange> start_pomodoro_focus(const ToolboxContextGeneric& ctx, std::int64_t now_ms);
CmdResult<void> commit_toolbox_change(platform::Shell& app, const ToolboxContextGeneric& ctx, ToolboxChange change);

// The settings file's pomodoro group over the toolbox's own operations.
std::shared_ptr<settings_file::PomodoroStore> toolbox_pomodoro_store(platform::Shell& app);

}  // namespace sorvane::toolbox

#pragma once
// The toolbox's local-first sync: its hooks of the sync round (tables,
// labels, the SyncToolbox call, verdicts and texts), the loop of one session,
// and the change notifier that tells the pages after a round changed rows.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "feature/toolbox/engine/engine.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/sync/config.hpp"
#include "kernel/sync/feature.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

inline constexpr std::string_view kSyncLogTarget = "sorvane_client_lib::feature::toolbox::sync::mod";
inline constexpr std::string_view kToolboxResetReason = "toolbox_revision_out_of_range";

// Called with the round's rejected count after a round that changed rows.
using ToolboxChangedHook = std::function<void(std::uint64_t rejected)>;

// Emits "toolbox:changed" {"rejected": n} for the session and wakes the
// engine's change signal; nothing once the session is gone.
ToolboxChangedHook toolbox_changed_hook(platform::Shell& app, session::SessionCommitGate gate,
                                        std::shared_ptr<ToolboxEngine> engine);

sync::SyncFeature toolbox_sync_feature(std::shared_ptr<const transport::HttpAuthTransport> transport,
                                       std::string device_id, ToolboxChangedHook changed);

// What every run of the sync loop of a session starts from.
struct ToolboxSyncInputs {
  db::Pool pool;
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  sync::AccessTokenSource access_token;
  std::shared_ptr<sync::SyncSignals> signals;
  std::string device_id;
  std::shared_ptr<async::Clock> clock;
  ToolboxChangedHook changed;
};

// Runs rounds until `cancel` fires, then returns.
boost::asio::awaitable<void> run_toolbox_sync_loop(ToolboxSyncInputs inputs, async::CancellationToken cancel);

}  // namespace sorvane::toolbox

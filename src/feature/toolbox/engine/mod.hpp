#pragma once
// The engine loop of a signed-in account: once a second it advances the
// pomodoro and the reminder timers, sends the snapshot while a timer runs,
// stores the runtime when it changed, records finished focus phases and
// raises the alerts; between ticks it counts whitelisted focus time from the
// focus ticks and revalidates custom reminders when they changed.

#include <functional>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/assembly/pieces.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/toolbox/engine/engine.hpp"
#include "feature/toolbox/ports.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/sync/signals.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

inline constexpr std::string_view kEngineLogTarget = "sorvane_client_lib::feature::toolbox::engine::mod";

// One focus tick as the focus pipeline sends it to "toolbox.engine"; the
// loop reads only whether the foreground application is on the focus app
// whitelist.
using FocusTick = assembly::FocusTickSignal;

struct EngineLoop {
  platform::Shell* app = nullptr;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  std::shared_ptr<ToolboxEngine> engine;
  std::shared_ptr<sync::SyncSignals> sync;
  // The run's private queue of focus ticks; none reads no ticks.
  async::Receiver<FocusTick>* focus_ticks = nullptr;
  async::CancellationToken token;
  session::SessionCommitGate gate;
  std::shared_ptr<async::Clock> clock;
  ToolboxPortSet ports;
  // Called each time the loop has served everything and goes to wait; lets a
  // test know a message it sent was served. May be empty.
  std::function<void()> on_wait;
};

// Returns when the token is cancelled.
boost::asio::awaitable<void> run_engine_loop(EngineLoop loop);

void account_focus_step(EngineLoop& loop, bool whitelisted);

// Drops the timers of custom reminders that are gone (storing the changed
// configuration) and refreshes the texts of the others. Whether it changed
// the timers, or the database error that stopped it.
boost::asio::awaitable<db::Result<bool>> revalidate_custom_references(ToolboxEngine& engine, const db::Pool& pool,
                                                                      focus::EncryptionAdapter& cipher);

// Loads the stored configuration and runtime into a fresh engine (the runtime
// held back for the first tick) and revalidates its custom reminders.
// Damaged records fall back with a warning; a database error is returned
// with the engine as far as it got.
boost::asio::awaitable<db::Result<void>> seed_toolbox_engine(const db::Pool& pool, focus::EncryptionAdapter& cipher,
                                                             ToolboxEngine& engine, std::uint8_t language);

}  // namespace sorvane::toolbox

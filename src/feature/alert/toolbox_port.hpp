#pragma once
// What the alert actions use of the toolbox: its context of the signed-in
// account (to start a focus phase from a break alert) and its window. The
// toolbox registers its ToolboxAccess as a process state; until it does,
// there is no toolbox context and no toolbox window.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

// Read access to the toolbox context, held until the object goes.
class ToolboxContextHold {
 public:
  virtual ~ToolboxContextHold() = default;
  // Starts a pomodoro focus phase at `now_ms` under the engine's lock and
  // keeps the change; the refusal's message when the timer's state does not
  // allow it.
  virtual std::expected<void, std::string> start_pomodoro_focus(std::int64_t now_ms) = 0;
  // Applies the kept change for the context's session; the refusal's
  // message when that session is no longer the current one.
  virtual std::expected<void, std::string> commit_toolbox_change() = 0;
};

class ToolboxAccess {
 public:
  virtual ~ToolboxAccess() = default;
  // Null when no account's toolbox context is there.
  virtual boost::asio::awaitable<std::unique_ptr<ToolboxContextHold>> acquire_toolbox_context(platform::Shell& app) = 0;
  // Opens (or brings up) the toolbox window; an error text when it cannot.
  virtual boost::asio::awaitable<std::expected<void, std::string>> open_toolbox_window(platform::Shell& app) = 0;
};

}  // namespace sorvane::alert

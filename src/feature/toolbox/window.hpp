#pragma once
// The toolbox window: opened on demand from the main and floating windows
// and by the alert actions, in a normal and a compact form. Not built yet:
// the shell stand-in's window geometry is being extended elsewhere. Until
// then no toolbox window can be created, and the window commands are not
// bound.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

// "wrong_window", "toolbox_not_ready", "toolbox_window_unavailable", or the
// widget registry's text.
using WindowError = std::string;

// Opens (or shows and focuses) the toolbox window placed on the anchor
// window's monitor. For now: "toolbox_not_ready" without a current toolbox
// context, else "toolbox_window_unavailable".
boost::asio::awaitable<std::expected<void, WindowError>> open_toolbox_window(platform::Shell& app,
                                                                             std::string_view anchor);

}  // namespace sorvane::toolbox

#pragma once
// Pushes the fixed poll configuration to the poll loop of the signed-in
// session. Start-up's "prefs:changed" listener starts it as a task of its own
// for every such event. The AFK threshold stays 30 s whatever the user's
// preference says.

#include <boost/asio/awaitable.hpp>
#include <string_view>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::focus_pipeline {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::focus_pipeline";

boost::asio::awaitable<void> push_poll_config(platform::Shell& app);

}  // namespace sorvane::focus_pipeline

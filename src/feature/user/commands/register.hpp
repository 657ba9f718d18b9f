#pragma once
// The user feature's process states, commands and teardown rows, and what
// post-login assembly calls to publish the session's context.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "feature/user/commands/context.hpp"
#include "lib/registry/feature_registry.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::user {

// The icon feature's registration slot (15, a stand-in), the user context
// slot (18) and the preferences cache (60); the ten commands; the context
// slot's and the icon slot's teardown rows.
void register_user(registry::Feature& f);

// The process's cache, as registered.
std::shared_ptr<PreferencesCache> preferences_cache(platform::StateRegistry& states);

// Stores the session's context in its slot, and makes the settings file read
// the signed-in user and the pomodoro notification switch through it.
boost::asio::awaitable<void> publish_user_context(platform::Shell& app, UserContext context);

// The settings file's signed-in user and account-notification ports, plugged
// in once the settings runtime exists.
void plug_settings_ports(platform::Shell& app);

}  // namespace sorvane::user

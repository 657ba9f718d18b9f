#pragma once
// The native end of "auth:logged_in" and "auth:logged_out": a current
// announcement starts post-login assembly or the logout task; one that a later
// identity change has overtaken is dropped. Also the forced sign-out notifier
// that the token source calls when it ends a session by itself.
//
// The staleness check is only an early filter: the spawned work checks the
// session again through its lease.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/mod/auth_lifecycle.hpp"
#include "app/session_payloads/session_payloads.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::session {

// The work the listeners start.
struct SessionRuntimeHooks {
  std::function<boost::asio::awaitable<void>(platform::Shell& app, LoggedInPayload payload)> post_login_assembly;
  // Runs the logout teardown for the epoch, then shows the main window when
  // the sign-out was forced.
  std::function<boost::asio::awaitable<void>(platform::Shell& app, std::uint64_t auth_epoch, bool forced)> logout_task;
};

// Exactly the six bytes "forced".
bool is_forced_logout(std::string_view reason) noexcept;

void on_auth_logged_in(platform::Shell& app, const AuthLifecycleWord& word, const SessionRuntimeHooks& hooks,
                       const json::Value& payload);
void on_auth_logged_out(platform::Shell& app, const AuthLifecycleWord& word, const SessionRuntimeHooks& hooks,
                        const json::Value& payload);

struct AuthListenerIds {
  std::uint64_t logged_in = 0;
  std::uint64_t logged_out = 0;
};

// Registers both listeners with the shell for the life of the process.
AuthListenerIds register_auth_listeners(platform::Shell& app, AuthLifecycleWord word, SessionRuntimeHooks hooks);

// Emits "auth:logged_out" {reason "forced", auth_epoch, suspension} to every
// target; a failed emit is logged and otherwise ignored.
void notify_forced_logout(platform::Shell& app, std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension);

using ForcedLogoutNotifier = std::function<void(std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension)>;

// The notifier the token source keeps.
ForcedLogoutNotifier make_forced_logout_notifier(platform::Shell& app);

}  // namespace sorvane::session

#pragma once
// The preference part of a sign-in as the post-login assembly runs it: the
// account's "data.db", the local load, the session's user context and focus
// owner, the pulls, and the session's two loops (every 30 s on the given
// clock, no back-off): the reconcile when due followed by one local-first
// sync, and the two pulls. Until the assembly is part of the build, setup's
// stand-in and the end-to-end tests run it.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "app/mod/session_tokens.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/blocking.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::user {

struct PreferenceStepsEnv {
  std::shared_ptr<async::Clock> clock;
  async::BlockingPool blocking;
  session::EnsureAccessToken ensure;
  // Called after every round of each loop (tests wait on them).
  std::function<void()> on_sync_round;
  std::function<void()> on_refresh_round;
};

// The account's database under <local app folder>/users/<user id>. The text
// of the first step that failed; the loops run only after a success.
boost::asio::awaitable<std::expected<void, std::string>> assemble_user_preferences(platform::Shell& app,
                                                                                 session::RuntimeLease lease,
                                                                                 PreferenceStepsEnv env);

// The checked access token of the process's auth state for the lease.
session::EnsureAccessToken auth_state_token(platform::Shell& app);

}  // namespace sorvane::user

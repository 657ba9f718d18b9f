#pragma once
// The preference part of a sign-in as the post-login assembly runs it, on
// the account's "data.db": the local load, the pulls with the session's user
// context and focus owner, and the session's two loops (every 30 s on the
// given clock, no back-off): the reconcile when due followed by one
// local-first sync, and the two pulls.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "app/mod/session_tokens.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/db/pool.hpp"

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

// Each fails with the text of the step that failed.
boost::asio::awaitable<std::expected<void, std::string>> load_user_preferences(platform::Shell& app,
                                                                             session::RuntimeLease lease,
                                                                             db::Pool pool);
boost::asio::awaitable<std::expected<void, std::string>> refresh_user_preferences(platform::Shell& app,
                                                                                session::RuntimeLease lease,
                                                                                db::Pool pool,
                                                                                PreferenceStepsEnv env);
// Registered as preference tasks of the lease.
void start_user_preference_loops(platform::Shell& app, session::RuntimeLease lease, db::Pool pool,
                                 PreferenceStepsEnv env);

// The checked access token of the process's auth state for the lease.
session::EnsureAccessToken auth_state_token(platform::Shell& app);

}  // namespace sorvane::user

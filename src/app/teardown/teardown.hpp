#pragma once
// The account teardown: ends everything of the signed-in account inside the
// process, in a fixed order: the session's tasks, the feature runtimes and
// their loops, the event streams, every per-account slot, the account's data
// keys and its database pool. It never fails as a whole: each failure is
// logged and the next step runs.
//
// Three entries:
// - sign-out: run_logout_teardown_event, under the assembly guard, dropping
//   an event whose auth epoch is no longer current (the logout task awaits
//   it);
// - identity change: logout_teardown itself, from the token source's hooks,
//   which already hold the assembly guard;
// - update: update_teardown, under the assembly guard, without an epoch
//   check, keeping the account's data keys (the update restarts into the same
//   account).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "kernel/async/blocking.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::teardown {

struct TeardownEnv {
  // Times the joins.
  std::shared_ptr<async::Clock> clock;
  // Takes the vault write.
  async::BlockingPool blocking;
};

struct TeardownOptions {
  // Only when the account's sign-in ends; kept through an update.
  bool remove_data_keys = true;
};

boost::asio::awaitable<void> logout_teardown(platform::Shell& app, TeardownEnv env, TeardownOptions options = {});

boost::asio::awaitable<void> run_logout_teardown_event(platform::Shell& app, TeardownEnv env,
                                                       std::uint64_t expected_auth_epoch);

boost::asio::awaitable<void> update_teardown(platform::Shell& app, TeardownEnv env);

}  // namespace sorvane::teardown

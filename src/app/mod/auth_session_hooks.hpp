#pragma once
// The operations through which the token source drives identity changes.
// One process-wide object implements them (see app/update); the token source
// holds it through this interface, in this order of operations.
//
// A sign-in, as the token source runs it:
//   auto t = hooks.begin_session_transition();
//   auto guard = co_await hooks.lock_assembly_guard();
//   auto write = hooks.begin_identity_write(t);        // raises the auth epoch
//   if (!write) return TokenError::lifecycle(write.error());
//   ... store the token pair ...
//   co_await hooks.finish_identity_change(write->auth_epoch, write->transition, true);
// A sign-out the service forced: begin_identity_write(std::nullopt) begins a
// transition of its own; finish_identity_change(epoch, t, false) starts the
// logout teardown for that epoch.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/mutex.hpp"

namespace sorvane::session {

class AuthSessionHooks {
 public:
  virtual ~AuthSessionHooks() = default;

  virtual std::uint64_t begin_session_transition() = 0;
  // Ownership of the assembly guard; released when the guard is dropped.
  virtual boost::asio::awaitable<async::MutexGuard> lock_assembly_guard() = 0;
  // Runs the logout teardown to its end.
  virtual boost::asio::awaitable<void> run_logout_teardown() = 0;
  // Refusals are texts.
  virtual std::expected<IdentityWrite, std::string> begin_identity_write(
      std::optional<std::uint64_t> expected_transition) = 0;
  virtual boost::asio::awaitable<void> finish_identity_change(std::uint64_t auth_epoch, std::uint64_t transition,
                                                              bool authenticated) = 0;
};

}  // namespace sorvane::session

#pragma once
// The operations through which the token session drives identity changes.
// One process-wide object implements them (see app/update); the token session
// holds it through this interface, in this order of operations.
//
// A sign-in, as the token session commits it:
//   hooks.begin_session_transition();
//   auto guard = co_await hooks.lock_assembly_guard();
//   co_await hooks.run_logout_teardown();                 // the previous session's runtime
//   auto write = hooks.begin_identity_write(hooks.begin_session_transition());  // raises the auth epoch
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

#include "kernel/async/mutex.hpp"

namespace sorvane::token {

struct IdentityWrite {
  std::uint64_t auth_epoch = 0;
  std::uint64_t transition = 0;
  bool operator==(const IdentityWrite&) const = default;
};

class AuthSessionHooks {
 public:
  virtual ~AuthSessionHooks() = default;

  virtual std::uint64_t begin_session_transition() = 0;
  // Ownership of the assembly guard; released when the guard is dropped.
  virtual boost::asio::awaitable<async::MutexGuard> lock_assembly_guard() = 0;
  // Runs the logout teardown to its end.
  virtual boost::asio::awaitable<void> run_logout_teardown() = 0;
  // With an expected transition, refused when a later one has begun; without,
  // begins one. Refusals are texts.
  virtual std::expected<IdentityWrite, std::string> begin_identity_write(
      std::optional<std::uint64_t> expected_transition) = 0;
  virtual boost::asio::awaitable<void> finish_identity_change(std::uint64_t auth_epoch, std::uint64_t transition,
                                                              bool authenticated) = 0;
};

}  // namespace sorvane::token

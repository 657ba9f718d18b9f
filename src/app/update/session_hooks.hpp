#pragma once
// The process's AuthSessionHooks: built at setup over the application handle,
// the update service's authentication-state report, the assembly guard and the
// lease registry, and handed to the token source.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "app/mod/assembly_guard.hpp"
#include "app/teardown/teardown.hpp"
#include "app/mod/lease_registry.hpp"
#include "kernel/token/auth_session_hooks.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::session {

using token::AuthSessionHooks;

// What the hooks call in other parts of the program.
struct SessionHookServices {
  // Sends (auth epoch, authenticated) to the update coordinator and awaits its
  // answer; a refusal is the coordinator error's text.
  std::function<boost::asio::awaitable<std::expected<void, std::string>>(std::uint64_t auth_epoch, bool authenticated)>
      report_auth_state;
  // The logout teardown, run to its end.
  std::function<boost::asio::awaitable<void>()> logout_teardown;
  // The logout teardown's event handler for one auth epoch (it ignores an
  // epoch that is no longer current).
  std::function<boost::asio::awaitable<void>(std::uint64_t auth_epoch)> logout_teardown_event;
};

// Fills the two teardown services with the account teardown: an identity
// change's runs as is (the token source already holds the assembly guard)
// and removes the leaving account's data keys; a sign-out's runs through the
// sign-out entry, which takes the guard and drops a stale epoch.
void use_account_teardown(SessionHookServices& services, platform::Shell& app, teardown::TeardownEnv env);

class ShellAuthSessionHooks final : public AuthSessionHooks {
 public:
  ShellAuthSessionHooks(platform::Shell& app, AuthSessionLeaseRegistry registry, AssemblyGuard guard,
                        SessionHookServices services);

  std::uint64_t begin_session_transition() override;
  boost::asio::awaitable<async::MutexGuard> lock_assembly_guard() override;
  boost::asio::awaitable<void> run_logout_teardown() override;
  std::expected<IdentityWrite, std::string> begin_identity_write(
      std::optional<std::uint64_t> expected_transition) override;
  boost::asio::awaitable<void> finish_identity_change(std::uint64_t auth_epoch, std::uint64_t transition,
                                                      bool authenticated) override;

 private:
  platform::Shell& app_;
  AuthSessionLeaseRegistry registry_;
  AssemblyGuard guard_;
  SessionHookServices services_;
};

}  // namespace sorvane::session

// A sign-in's tokens become the session's: new auth epoch, vault first, then
// memory, so a signed-in pair never exists only in memory.

#include <utility>

#include "kernel/result/discard.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/error_details.hpp"

namespace sorvane::token {

boost::asio::awaitable<std::expected<std::uint64_t, TokenError>> commit_session_tokens(
    std::shared_ptr<TokenSession> session, TokenPair pair) {
  AuthSessionHooks& hooks = *session->hooks_;
  auto commit = co_await session->commit_lock_.lock();

  // Supersedes any transition under way.
  hooks.begin_session_transition();
  auto assembly = co_await hooks.lock_assembly_guard();
  co_await hooks.run_logout_teardown();

  auto write_lock = co_await session->session_write_lock_.lock();
  auto write = hooks.begin_identity_write(hooks.begin_session_transition());
  if (!write) co_return std::unexpected(TokenError::lifecycle(std::move(write.error())));

  auto stored = co_await session->write_vault_tokens(pair);
  const bool signed_in = stored.has_value();
  if (signed_in) {
    session->take_clock_offset_from(pair.access);
    session->set_token_pair(std::move(pair));
  } else {
    // The vault may hold the pair in memory already; take it out again.
    result::discard(co_await session->write_vault_tokens(std::nullopt),
                    "the store already failed; signing out goes on");
    session->set_token_pair(std::nullopt);
  }

  co_await hooks.finish_identity_change(write->auth_epoch, write->transition, signed_in);
  if (!signed_in) {
    session->call_session_end_hook(write->auth_epoch, std::nullopt);
    co_return std::unexpected(TokenError::transport(stored.error().display()));
  }
  co_return write->auth_epoch;
}

}  // namespace sorvane::token

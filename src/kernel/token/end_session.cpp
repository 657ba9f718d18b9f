#include "kernel/token/end_session.hpp"

#include <utility>

namespace sorvane::token {

boost::asio::awaitable<std::expected<EndedSession, TokenError>> end_session(std::shared_ptr<TokenSession> session,
                                                                            std::uint64_t expected_generation) {
  AuthSessionHooks& hooks = *session->hooks_;
  // The guards are released in reverse order of taking as this frame ends.
  auto commit = co_await session->commit_lock_.lock();
  if (session->generation() != expected_generation) co_return std::unexpected(TokenError::session_changed());

  hooks.begin_session_transition();
  auto assembly = co_await hooks.lock_assembly_guard();
  if (session->generation() != expected_generation) co_return std::unexpected(TokenError::session_changed());

  co_await hooks.run_logout_teardown();

  auto write_lock = co_await session->session_write_lock_.lock();
  if (session->generation() != expected_generation) co_return std::unexpected(TokenError::session_changed());
  auto write = hooks.begin_identity_write(hooks.begin_session_transition());
  if (!write) co_return std::unexpected(TokenError::lifecycle(std::move(write.error())));

  EndedSession ended{write->auth_epoch, std::nullopt};
  if (auto cleared = co_await session->write_vault_tokens(std::nullopt); !cleared) {
    ended.vault_failure = std::move(cleared.error());
  }
  session->set_token_pair(std::nullopt);

  co_await hooks.finish_identity_change(write->auth_epoch, write->transition, false);
  co_return ended;
}

}  // namespace sorvane::token

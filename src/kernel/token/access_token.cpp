// The access token for one call, and the retry of a renewed pair that did
// not reach the vault.

#include <limits>
#include <utility>

#include "kernel/logging/log.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/backoff.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::token {

boost::asio::awaitable<void> retry_pending_vault_write(std::shared_ptr<TokenSession> session) {
  const bool due = session->pending_.with([&](const PendingVaultWrite& p) {
    return p.retry_at && session->clock_->now() >= *p.retry_at;
  });
  if (!due) co_return;

  auto write_lock = co_await session->session_write_lock_.lock();
  SessionTokens current = session->current_token_pair();

  // The pending state changes only under the write lock, which this task
  // holds from here to the end.
  const bool write = session->pending_.with([&](PendingVaultWrite& p) {
    if (!p.retry_at) return false;  // a later renewal wrote it meanwhile
    if (!current.pair || current.generation != p.generation) {
      p.retry_at.reset();  // the session it was about has ended
      return false;
    }
    return true;
  });
  if (!write) co_return;

  // The current pair, which may be newer than the one that failed.
  auto stored = co_await session->write_vault_tokens(*current.pair);
  std::uint32_t failures = 0;
  session->pending_.with([&](PendingVaultWrite& p) {
    if (stored) {
      p.retry_at.reset();
      return;
    }
    if (p.failures != std::numeric_limits<std::uint32_t>::max()) ++p.failures;
    p.retry_at = async::saturating_add(session->clock_->now(), session->backoff_delay(p.failures));
    failures = p.failures;
  });
  if (!stored) {
    const std::string debug = stored.error().debug();
    SLOG_WARN(kLogTarget, "续期后的令牌仍未能写入本机", {"error", logging::Debug{debug}},
              {"failures", failures});
  }
}

boost::asio::awaitable<std::expected<std::string, TokenError>> ensure_access_token(
    std::shared_ptr<TokenSession> session) {
  co_await retry_pending_vault_write(session);

  SessionTokens first = session->current_token_pair();
  if (!first.pair) co_return std::unexpected(TokenError::no_session());
  if (is_fresh(first.pair->access, session->server_now_secs())) co_return std::move(first.pair->access);

  // Single flight: whoever gets the gate first renews; the others find the
  // renewed token (or the back-off) when their turn comes.
  auto gate = co_await session->refresh_gate_.lock();
  SessionTokens current = session->current_token_pair();
  if (!current.pair) co_return std::unexpected(TokenError::no_session());
  std::string access = std::move(current.pair->access);
  if (is_fresh(access, session->server_now_secs())) co_return access;

  if (session->is_refresh_backing_off(current.generation)) {
    if (is_still_valid(access, session->server_now_secs())) co_return access;
    co_return std::unexpected(refresh_backoff_error());
  }

  auto renewed = co_await refresh_access_token(session, std::move(current.pair->refresh), current.generation);
  if (renewed) co_return std::move(*renewed);
  if (renewed.error().kind == TokenError::Kind::Transport && is_still_valid(access, session->server_now_secs())) {
    co_return access;
  }
  co_return std::unexpected(std::move(renewed.error()));
}

}  // namespace sorvane::token

// Renewal of the access token, and the end of a session whose refresh token
// the service refused.

#include <utility>

#include "kernel/logging/log.hpp"
#include "kernel/result/try.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/error_details.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::token {

boost::asio::awaitable<std::expected<std::string, TokenError>> refresh_access_token(
    std::shared_ptr<TokenSession> session, std::string refresh_token, std::uint64_t generation) {
  v1::RefreshRequest request{refresh_token};
  // Not raced against any session: a renewal runs to its end. No bearer.
  auto reply = co_await transport::unary_call<v1::AuthService::Refresh>(session->transport_, request, std::nullopt);

  if (!reply) {
    const transport::TransportError& error = reply.error();
    if (const auto* rpc = error.rpc(); rpc != nullptr && rpc->code == transport::RpcErrorCode::Unauthenticated) {
      auto suspension = transport::read_account_suspension(rpc->reason, rpc->message);
      SORVANE_CO_TRY(co_await discard_invalid_session(session, generation, std::move(suspension)));
      co_return std::unexpected(TokenError::logged_out());
    }
    const auto delay = session->record_refresh_failure(generation);
    SLOG_INFO(kLogTarget, "续期失败，退避后再试", {"delay_ms", static_cast<std::int64_t>(delay.count())});
    co_return std::unexpected(TokenError::transport(error.text()));
  }

  TokenPair renewed{std::move(reply->access_token), std::move(reply->refresh_token)};
  auto write_lock = co_await session->session_write_lock_.lock();

  // Check and replace in one step: only the pair whose refresh token was
  // sent, in the same session, is renewed.
  std::optional<std::uint64_t> kept_generation = session->pair_.with([&](std::optional<TokenPair>& pair) {
    std::optional<std::uint64_t> out;
    const std::uint64_t current = session->generation_.load(std::memory_order_acquire);
    if (pair && current == generation && pair->refresh == refresh_token) {
      *pair = renewed;
      out = current;
    }
    return out;
  });
  if (!kept_generation) co_return std::unexpected(TokenError::session_changed());

  session->take_clock_offset_from(renewed.access);
  session->backoff_.with([](RefreshBackoff& b) {
    b.failures = 0;
    b.next_allowed.reset();
  });

  auto stored = co_await session->write_vault_tokens(renewed);
  session->pending_.with([&](PendingVaultWrite& pending) {
    if (stored) {
      pending.retry_at.reset();
      return;
    }
    pending.retry_at = async::saturating_add(session->clock_->now(), session->backoff_delay(1));
    pending.generation = *kept_generation;
    pending.failures = 1;
  });
  if (!stored) {
    const std::string debug = stored.error().debug();
    SLOG_WARN(kLogTarget, "续期后的令牌写入本机失败，稍后重试", {"error", logging::Debug{debug}});
  }
  co_return std::move(renewed.access);
}

boost::asio::awaitable<std::expected<void, TokenError>> discard_invalid_session(
    std::shared_ptr<TokenSession> session, std::uint64_t generation, std::optional<AccountSuspension> suspension) {
  auto write_lock = co_await session->session_write_lock_.lock();
  if (session->generation() != generation) co_return std::unexpected(TokenError::session_changed());

  // A forced sign-out opens a transition of its own.
  auto write = session->hooks_->begin_identity_write(std::nullopt);
  if (!write) co_return std::unexpected(TokenError::lifecycle(std::move(write.error())));

  if (auto cleared = co_await session->write_vault_tokens(std::nullopt); !cleared) {
    const std::string debug = cleared.error().debug();
    SLOG_WARN(kLogTarget, "清除失效 refresh token 的 vault 记录失败", {"error", logging::Debug{debug}});
  }
  session->set_token_pair(std::nullopt);

  co_await session->hooks_->finish_identity_change(write->auth_epoch, write->transition, false);
  session->call_session_end_hook(write->auth_epoch, std::move(suspension));
  co_return std::expected<void, TokenError>{};
}

}  // namespace sorvane::token

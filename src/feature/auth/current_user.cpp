#include "feature/auth/current_user.hpp"

#include <optional>
#include <utility>

#include "feature/auth/service_call.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/token/backoff.hpp"
#include "kernel/token/token_session.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::auth {
namespace {

using transport::RpcErrorCode;

AuthCmdError session_changed() { return token_error_into_auth_error(token::TokenError::session_changed()); }

// Whether the session is still the one the call was made for: same
// generation, same access token. Only the comparison runs under the lock.
boost::asio::awaitable<bool> still_session(const AuthState& auth, std::string_view access_token,
                                           std::uint64_t generation) {
  auto write_lock = co_await auth.tokens->session_write_lock().lock();
  const token::SessionTokens current = auth.tokens->current_token_pair();
  co_return current.pair && current.generation == generation && current.pair->access == access_token;
}

// The first call was refused as unauthenticated: renew once (or reuse a
// token another task renewed meanwhile) and ask again without renewing.
boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> refresh_and_retry(
    const AuthState& auth, std::string_view first_token, std::uint64_t generation,
    const transport::TransportError& first_error) {
  std::string retry_token;
  {
    auto gate = co_await auth.tokens->refresh_gate().lock();
    token::SessionTokens current = auth.tokens->current_token_pair();
    if (!current.pair) co_return std::unexpected(token_error_into_auth_error(token::TokenError::no_session()));
    if (current.generation != generation) co_return std::unexpected(session_changed());
    if (current.pair->access != first_token) {
      retry_token = std::move(current.pair->access);
    } else {
      if (auth.tokens->is_refresh_backing_off(generation)) {
        co_return std::unexpected(token_error_into_auth_error(token::refresh_backoff_error()));
      }
      auto renewed = co_await token::refresh_access_token(auth.tokens, std::move(current.pair->refresh), generation);
      if (!renewed) {
        // The service refused the refresh token; the session is gone and
        // the page sees the service's own refusal.
        if (renewed.error().kind == token::TokenError::Kind::LoggedOut) {
          co_return std::unexpected(transport_error_into_auth_error(first_error));
        }
        co_return std::unexpected(token_error_into_auth_error(renewed.error()));
      }
      retry_token = std::move(*renewed);
    }
  }
  co_return co_await get_me_for_session(auth, std::move(retry_token), generation, false);
}

}  // namespace

AuthCmdError into_auth_error(const CurrentUserError& error) {
  if (const auto* token_error = std::get_if<token::TokenError>(&error)) return token_error_into_auth_error(*token_error);
  return std::get<AuthCmdError>(error);
}

boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> get_me_for_session(const AuthState& auth,
                                                                                   std::string access_token,
                                                                                   std::uint64_t generation,
                                                                                   bool allow_refresh) {
  auto reply = co_await call<v1::UserService::GetMe>(auth, v1::GetMeRequest{}, access_token);
  if (reply) {
    if (!co_await still_session(auth, access_token, generation)) co_return std::unexpected(session_changed());
    co_return signed_in_user(reply->user, access_token);
  }

  const transport::TransportError& error = reply.error();
  const auto* rpc = error.rpc();
  const bool unauthenticated = rpc != nullptr && rpc->code == RpcErrorCode::Unauthenticated;
  if (unauthenticated && allow_refresh) co_return co_await refresh_and_retry(auth, access_token, generation, error);

  if (unauthenticated || (rpc != nullptr && rpc->code == RpcErrorCode::PermissionDenied)) {
    if (!co_await still_session(auth, access_token, generation)) co_return std::unexpected(session_changed());
    // Re-checks the generation under its own lock: a session that changed
    // since is left alone.
    result::discard(co_await token::discard_invalid_session(auth.tokens, generation, std::nullopt),
                    "the token session logs what it could not clear; the page gets the service's answer");
    co_return std::unexpected(transport_error_into_auth_error(error));
  }
  if (error.network() != nullptr || (rpc != nullptr && rpc->code == RpcErrorCode::Unavailable)) {
    if (!co_await still_session(auth, access_token, generation)) co_return std::unexpected(session_changed());
  }
  co_return std::unexpected(transport_error_into_auth_error(error));
}

boost::asio::awaitable<CurrentUser> fetch_current_user(const AuthState& auth) {
  const std::uint64_t generation = auth.tokens->generation();
  auto token = co_await token::ensure_access_token(auth.tokens);
  if (token) {
    auto user = co_await get_me_for_session(auth, std::move(*token), generation, true);
    if (!user) co_return std::unexpected(CurrentUserError(std::move(user.error())));
    co_return std::move(*user);
  }
  if (token.error().kind == token::TokenError::Kind::Transport) {
    token::SessionTokens current;
    {
      auto write_lock = co_await auth.tokens->session_write_lock().lock();
      current = auth.tokens->current_token_pair();
    }
    if (!current.pair || current.generation != generation) {
      co_return std::unexpected(CurrentUserError(token::TokenError::session_changed()));
    }
  }
  co_return std::unexpected(CurrentUserError(std::move(token.error())));
}

boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> auth_get_me(std::shared_ptr<AuthState> auth) {
  auto found = co_await fetch_current_user(*auth);
  if (!found) co_return std::unexpected(into_auth_error(found.error()));
  co_return std::move(*found);
}

}  // namespace sorvane::auth

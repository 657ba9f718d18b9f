#include "feature/auth/service_call.hpp"

#include "kernel/token/token_session.hpp"

namespace sorvane::auth {

boost::asio::awaitable<std::expected<std::string, AuthCmdError>> access_token(const AuthState& auth) {
  auto token = co_await token::ensure_access_token(auth.tokens);
  if (!token) co_return std::unexpected(token_error_into_auth_error(token.error()));
  co_return std::move(*token);
}

boost::asio::awaitable<std::expected<std::string, AuthCmdError>> guarded_access_token(const AuthState& auth,
                                                                                      std::string_view changed_message) {
  const std::uint64_t before = auth.tokens->generation();
  auto token = co_await token::ensure_access_token(auth.tokens);
  if (auth.tokens->generation() != before) {
    co_return std::unexpected(auth_error_with_reason("failed_precondition", "auth_session_changed", changed_message));
  }
  if (!token) co_return std::unexpected(token_error_into_auth_error(token.error()));
  co_return std::move(*token);
}

}  // namespace sorvane::auth

#pragma once
// The account flows' calls to the service and their access tokens.
//
//   auto token = co_await guarded_access_token(auth, kChangedText);   // or access_token(auth)
//   if (!token) co_return std::unexpected(token.error());
//   auto reply = co_await call<v1::AuthService::ChangePassword>(auth, request, *token);
//   if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::auth {

// Every reply of these flows is small; a larger one is refused as a codec
// failure before it is decoded.
inline constexpr std::uint64_t kReplyBudgetBytes = 1u << 20;
inline constexpr transport::ResponseLimits kReplyLimits{{}, kReplyBudgetBytes};

// One call, the "authorization" header only with a bearer token.
template <class M>
boost::asio::awaitable<std::expected<typename M::Response, transport::TransportError>> call(
    const AuthState& auth, const typename M::Request& request, std::optional<std::string_view> bearer = std::nullopt) {
  return transport::unary_call_bounded<M>(auth.transport, request, bearer, kReplyLimits);
}

// The signed-in session's access token, its failure converted.
boost::asio::awaitable<std::expected<std::string, AuthCmdError>> access_token(const AuthState& auth);

// The same, refused with "failed_precondition" / "auth_session_changed" /
// `changed_message` when the session generation moved while the token was
// obtained, whether or not one was: a flow never acts under a session it
// was not opened for. A renewal keeps the generation.
boost::asio::awaitable<std::expected<std::string, AuthCmdError>> guarded_access_token(const AuthState& auth,
                                                                                      std::string_view changed_message);

}  // namespace sorvane::auth

#pragma once
// Access tokens for the session a lease belongs to. The token source hands out
// whatever token the signed-in session has when it answers; these wrappers
// refuse when the lease is no longer current (before and after asking), and
// prove from the token's "sub" claim that it belongs to the lease's user.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/mod/lease_registry.hpp"
#include "kernel/token/claims.hpp"
#include "kernel/token/token_error.hpp"

namespace sorvane::session {

inline constexpr std::string_view kSessionSwitchedText = "认证 session 已切换";
inline constexpr std::string_view kTokenOwnerUnprovenText = "access token 无法证明属主";

// The token source's `ensure_access_token` on the process's auth state.
using EnsureAccessToken = std::function<boost::asio::awaitable<std::expected<std::string, token::TokenError>>()>;

using token::token_subject;

// The checked token, or a descriptive refusal.
boost::asio::awaitable<std::expected<std::string, std::string>> lease_access_token(RuntimeLease lease,
                                                                                   EnsureAccessToken ensure);

// The same with the token source's own error (every refusal of this layer is
// SessionChanged).
boost::asio::awaitable<std::expected<std::string, token::TokenError>> checked_lease_access_token(
    RuntimeLease lease, EnsureAccessToken ensure);

// For background loops: the token, or nothing on any refusal.
boost::asio::awaitable<std::optional<std::string>> access_token_for_user(RuntimeLease lease, EnsureAccessToken ensure);

}  // namespace sorvane::session

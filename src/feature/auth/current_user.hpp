#pragma once
// The stored-session check: who the token session's session belongs to,
// asked of the service with a valid access token. "auth_get_me" answers it
// to the pages; the start-up sign-in reads it to tell a valid, an absent and
// an unreachable stored session apart:
//
//   auto found = co_await auth::fetch_current_user(*state);
//   user                            -> signed in
//   TokenError Transport            -> unreachable: retry later
//   any other TokenError            -> no session
//   AuthCmdError "unauthenticated"  -> no session (already discarded)
//   any other AuthCmdError          -> unreachable: retry later
//
// At most two GetMe calls and one renewal per check. A result obtained for
// a session that was signed out, replaced or renewed meanwhile is never
// handed back (SessionChanged). A reply whose user is missing, not a UUID
// or not the access token's subject is "invalid_response".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_user.hpp"
#include "kernel/token/token_error.hpp"

namespace sorvane::auth {

using CurrentUserError = std::variant<token::TokenError, AuthCmdError>;
using CurrentUser = std::expected<AuthUserDto, CurrentUserError>;

boost::asio::awaitable<CurrentUser> fetch_current_user(const AuthState& auth);

// One GetMe with `access_token` for the session of `generation`; with
// `allow_refresh`, an "unauthenticated" answer renews the token once and
// asks again.
boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> get_me_for_session(const AuthState& auth,
                                                                                   std::string access_token,
                                                                                   std::uint64_t generation,
                                                                                   bool allow_refresh);

// The command: the check, a token failure converted.
boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> auth_get_me(std::shared_ptr<AuthState> auth);

AuthCmdError into_auth_error(const CurrentUserError& error);

}  // namespace sorvane::auth

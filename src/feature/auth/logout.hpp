#pragma once
// "auth_logout": the service is told the refresh token is finished (best
// effort, without an access token), then the session ends here whatever it
// answered, and every page hears "auth:logged_out".

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/token/end_session.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::auth {

// Logout (only when a refresh token is held), then end_session for the
// generation read with that token.
boost::asio::awaitable<std::expected<token::EndedSession, token::TokenError>> logout_session(const AuthState& auth);

// Null, or the failure; a vault that could not be written is reported after
// the sign-out went through ("unknown").
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_logout(platform::Shell& app,
                                                                     std::shared_ptr<AuthState> auth);

}  // namespace sorvane::auth

#pragma once
// How every sign-in ends once the service has answered with a session: the
// reply is checked, its pair committed, and the sign-in announced.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_user.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::auth {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::feature::auth";

struct SignedIn {
  AuthUserDto user;
  std::uint64_t auth_epoch = 0;
};

// Both tokens non-empty and the user as signed_in_user() wants it, else
// invalid_response_error with nothing committed; then the pair becomes the
// session's (commit_session_tokens, its failure converted).
boost::asio::awaitable<std::expected<SignedIn, AuthCmdError>> complete_sign_in(const AuthState& auth,
                                                                              const std::optional<v1::User>& user,
                                                                              std::string access_token,
                                                                              std::string refresh_token);

// "auth:logged_in" {"user_id","auth_epoch"} to every page. A failed emit is
// logged under `log_target` and otherwise ignored.
void emit_logged_in(platform::Shell& app, const SignedIn& signed_in, std::string_view log_target = kLogTarget);

}  // namespace sorvane::auth

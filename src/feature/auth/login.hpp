#pragma once
// "auth_login": a sign-in with an account identifier and a password.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_user.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::auth {

// Other keys are ignored.
struct LoginArgs {
  std::string identifier;
  std::string password;
};

constexpr auto json_form(json::Tag<LoginArgs>) {
  return json::record<LoginArgs>("LoginArgs", json::field<&LoginArgs::identifier>("identifier"),
                                 json::field<&LoginArgs::password>("password"));
}

// The device identity, Login without an access token, the checked reply
// committed, "auth:logged_in", then the user.
boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> auth_login(platform::Shell& app,
                                                                               std::shared_ptr<AuthState> auth,
                                                                               LoginArgs args);

}  // namespace sorvane::auth

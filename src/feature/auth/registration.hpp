#pragma once
// Registration and e-mail verification: unauthenticated calls that sign
// nobody in and change nothing here. Texts go to the service as typed.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::auth {

// Other keys are ignored.
struct AuthRegisterArgs {
  std::string email;
  std::string password;
};

constexpr auto json_form(json::Tag<AuthRegisterArgs>) {
  using T = AuthRegisterArgs;
  return json::record<T>("AuthRegisterArgs", json::field<&T::email>("email"), json::field<&T::password>("password"));
}

// Every key may be absent (the empty text); any other key is refused.
struct VerifyArgs {
  std::string token;
  std::string email;
  std::string code;
};

constexpr auto json_form(json::Tag<VerifyArgs>) {
  using T = VerifyArgs;
  return json::record<T>("VerifyArgs", json::field<&T::token>("token", json::defaulted),
                         json::field<&T::email>("email", json::defaulted),
                         json::field<&T::code>("code", json::defaulted))
      .strict();
}

// Other keys are ignored. Also the argument of the password reset request.
struct ResendArgs {
  std::string email;
};

constexpr auto json_form(json::Tag<ResendArgs>) {
  return json::record<ResendArgs>("ResendArgs", json::field<&ResendArgs::email>("email"));
}

struct RegisterReply {
  std::string user_id;
  bool verification_required = false;
};

constexpr auto json_form(json::Tag<RegisterReply>) {
  using T = RegisterReply;
  return json::record<T>("RegisterReply", json::field<&T::user_id>("user_id"),
                         json::field<&T::verification_required>("verification_required"));
}

boost::asio::awaitable<std::expected<RegisterReply, AuthCmdError>> auth_register(std::shared_ptr<AuthState> auth,
                                                                                AuthRegisterArgs args);

// Both succeed on any reply that decodes; its "ok" is not read.
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_verify_email(std::shared_ptr<AuthState> auth,
                                                                           VerifyArgs args);
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_resend_verification(std::shared_ptr<AuthState> auth,
                                                                                  ResendArgs args);

}  // namespace sorvane::auth

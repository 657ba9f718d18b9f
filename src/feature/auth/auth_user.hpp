#pragma once
// The page's view of a user, the sign-in reply that carries it, and the
// check a signed-in reply must pass before its session is committed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_error.hpp"
#include "kernel/json/codec.hpp"
#include "sorvane/v1/account_messages.pb.hpp"

namespace sorvane::auth {

struct AuthUserDto {
  std::string id;
  std::string email;
  std::string display_name;
  bool email_verified = false;
  std::int32_t avatar_version = 0;

  bool operator==(const AuthUserDto&) const = default;
};

constexpr auto json_form(json::Tag<AuthUserDto>) {
  using T = AuthUserDto;
  return json::record<T>("AuthUserDto", json::field<&T::id>("id"), json::field<&T::email>("email"),
                         json::field<&T::display_name>("display_name"),
                         json::field<&T::email_verified>("email_verified"),
                         json::field<&T::avatar_version>("avatar_version"));
}

// The reply of the sign-in commands: {"user": {...}}.
struct AuthLoginResult {
  AuthUserDto user;
  bool operator==(const AuthLoginResult&) const = default;
};

constexpr auto json_form(json::Tag<AuthLoginResult>) {
  return json::record<AuthLoginResult>("AuthLoginResult", json::field<&AuthLoginResult::user>("user"));
}

// A missing user gives the empty user. The user's own email_verified is
// taken, never a flag the reply carries beside it.
AuthUserDto auth_user_from_proto(const std::optional<v1::User>& user);

// The user of a reply that signs someone in. Assembly starts for its id and
// proves its tokens by their subject, so the reply must carry a user whose
// id is a UUID and, when the access token's "sub" is readable, equal to it
// byte for byte; otherwise invalid_response_error.
std::expected<AuthUserDto, AuthCmdError> signed_in_user(const std::optional<v1::User>& user,
                                                        std::string_view access_token);

// Both tokens of a reply that carries a pair are non-empty.
bool has_token_pair(std::string_view access_token, std::string_view refresh_token);

}  // namespace sorvane::auth

#include "feature/auth/auth_user.hpp"

#include "kernel/ids/uuid.hpp"
#include "kernel/token/claims.hpp"

namespace sorvane::auth {

AuthUserDto auth_user_from_proto(const std::optional<v1::User>& user) {
  if (!user) return {};
  return AuthUserDto{user->id, user->email, user->display_name, user->email_verified, user->avatar_version};
}

std::expected<AuthUserDto, AuthCmdError> signed_in_user(const std::optional<v1::User>& user,
                                                        std::string_view access_token) {
  if (!user || !ids::Uuid::parse(user->id)) return std::unexpected(invalid_response_error());
  if (auto subject = token::token_subject(access_token); subject && *subject != user->id) {
    return std::unexpected(invalid_response_error());
  }
  return auth_user_from_proto(user);
}

bool has_token_pair(std::string_view access_token, std::string_view refresh_token) {
  return !access_token.empty() && !refresh_token.empty();
}

}  // namespace sorvane::auth

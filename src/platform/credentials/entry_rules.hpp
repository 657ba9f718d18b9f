#pragma once
// What every credential store refuses, with the texts the platform's store
// gives.

#include <optional>
#include <string_view>

#include "platform/credentials/credential_store.hpp"

namespace sorvane::platform::detail {

inline CredentialError not_text() { return {"credential secret is not valid UTF-8 text"}; }
inline CredentialError too_long() { return {"credential secret is too long"}; }

inline std::optional<CredentialError> check_attributes(std::string_view service, std::string_view account) {
  auto bad = [](std::string_view s) { return s.empty() || s.find('\0') != std::string_view::npos; };
  if (bad(service)) return CredentialError{"invalid credential attribute: service"};
  if (bad(account)) return CredentialError{"invalid credential attribute: account"};
  return std::nullopt;
}

}  // namespace sorvane::platform::detail

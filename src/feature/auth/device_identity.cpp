#include "feature/auth/device_identity.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "feature/auth/auth_state.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/text/utf8.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::auth {
namespace {

std::optional<std::string> system_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name, ::strnlen(name, sizeof name));
}

}  // namespace

std::string device_name(const EnvLookup& env, const HostNameLookup& host_name) {
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = env ? env(variable) : std::getenv(variable);
    if (value != nullptr && text::is_utf8(value)) return value;
  }
  auto reported = host_name ? host_name() : system_host_name();
  if (reported && !reported->empty() && text::is_utf8(*reported)) return std::move(*reported);
  return "unknown";
}

boost::asio::awaitable<std::expected<v1::DeviceInfo, AuthCmdError>> login_device_identity(const AuthState& auth) {
  auto id = co_await async::run_blocking(auth.tokens->blocking(), [vault = auth.vault] { return vault->vault_device_id(); });
  if (!id) co_return std::unexpected(vault_error_into_auth_error(id.error()));
  co_return v1::DeviceInfo{id->to_string(), device_name(), kLoginPlatform};
}

}  // namespace sorvane::auth

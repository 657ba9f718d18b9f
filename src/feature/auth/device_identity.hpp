#pragma once
// Who signs in from here: the vault's device id, the computer's name and the
// platform, sent with every sign-in request.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "feature/auth/auth_error.hpp"
#include "sorvane/v1/common.pb.hpp"

namespace sorvane::auth {

struct AuthState;

// The service's number for this client's platform, whatever the machine.
inline constexpr std::int32_t kLoginPlatform = 1;

using EnvLookup = std::function<const char*(const char*)>;
using HostNameLookup = std::function<std::optional<std::string>()>;

// COMPUTERNAME, else HOSTNAME (each only when set and UTF-8; set but empty
// is taken as it is), else the host name the system reports (when it is
// UTF-8 and not empty), else "unknown". Empty lookups take the process's
// environment and gethostname().
std::string device_name(const EnvLookup& env = nullptr, const HostNameLookup& host_name = nullptr);

// The device id comes from the vault (made and kept on first use), on the
// blocking pool; a vault failure is "internal".
boost::asio::awaitable<std::expected<v1::DeviceInfo, AuthCmdError>> login_device_identity(const AuthState& auth);

}  // namespace sorvane::auth

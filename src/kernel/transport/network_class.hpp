#pragma once
// The kind of a network failure, as the completion log names it.

#include <string_view>

#include "kernel/transport/http_client.hpp"

namespace sorvane::transport {

namespace network_class {
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view dns = "dns";
inline constexpr std::string_view tls = "tls";
inline constexpr std::string_view proxy = "proxy";
inline constexpr std::string_view connect = "connect";
inline constexpr std::string_view reset = "reset";
inline constexpr std::string_view other = "other";
}  // namespace network_class

// One of the texts above (static storage).
std::string_view classify_network_error(const HttpError& error);

}  // namespace sorvane::transport

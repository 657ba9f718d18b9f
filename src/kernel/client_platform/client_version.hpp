#pragma once

#include <string_view>

namespace sorvane::client_platform {

// The program's version: the client version header of every service call,
// "service_version" of the shared log events and the feedback description.
inline constexpr std::string_view kClientVersion = "2.0.18";

}  // namespace sorvane::client_platform

#pragma once

#include <cstdint>
#include <string_view>

namespace sorvane::logging {

// Ordered from the most verbose to the most severe.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_text(Level level);

}  // namespace sorvane::logging

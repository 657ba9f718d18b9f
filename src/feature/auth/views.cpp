#include "feature/auth/views.hpp"

#include "kernel/text/rfc3339.hpp"

namespace sorvane::auth {

std::string_view platform_name(std::int32_t platform) {
  switch (platform) {
    case 1:
      return "PLATFORM_DESKTOP_WINDOWS";
    case 2:
      return "PLATFORM_DESKTOP_MACOS";
    case 3:
      return "PLATFORM_WEB";
    case 4:
      return "PLATFORM_WECHAT_MINIPROGRAM";
    default:
      return "PLATFORM_UNSPECIFIED";
  }
}

std::optional<std::string> timestamp_text(const std::optional<proto::Timestamp>& t) {
  if (!t) return std::nullopt;
  return text::timestamp_to_rfc3339(t->seconds, t->nanos);
}

std::uint32_t non_negative_seconds(std::int32_t seconds) { return seconds > 0 ? static_cast<std::uint32_t>(seconds) : 0; }

}  // namespace sorvane::auth

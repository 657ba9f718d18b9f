#include <array>

#include "kernel/sync/feature.hpp"

namespace sorvane::sync {

Verdict standard_verdict(std::int32_t result, std::int32_t reject_reason, std::string_view prefix) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "UNSPECIFIED", "PAYLOAD_TOO_LARGE", "DEK_VERSION_INVALID", "QUOTA_EXCEEDED", "MALFORMED",
  };
  if (result == 1 || result == 2) return {Verdict::Kind::accepted, {}};
  if (result != 3 || reject_reason == 5) return {Verdict::Kind::keep_dirty, {}};
  const std::string_view name = reject_reason >= 1 && reject_reason <= 4 ? kNames[reject_reason] : kNames[0];
  std::string reason(prefix);
  reason += name;
  return {Verdict::Kind::rejected, std::move(reason)};
}

}  // namespace sorvane::sync

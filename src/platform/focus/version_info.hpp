#pragma once
// Names of an executable: an identity key (company and original file name,
// else the lower-cased file name) and a display name, from the bytes of its
// version resource when it has one, else from its path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::platform::focus {

struct ExecutableNames {
  std::string identity_key;
  std::string display_name;
  bool operator==(const ExecutableNames&) const = default;
};

// The trimmed text of `key` in the resource's first translation, or none.
std::optional<std::string> query_version_string(std::span<const std::uint8_t> resource, std::string_view key);

// Never fails: an unreadable resource falls back to the path.
ExecutableNames display_name_from_version_info(std::optional<std::span<const std::uint8_t>> resource,
                                               std::string_view path);

}  // namespace sorvane::platform::focus

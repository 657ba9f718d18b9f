#pragma once
// The short client description attached to feedback: program version and
// operating-system build.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kernel/client_platform/client_version.hpp"

namespace sorvane::client_platform {

struct ClientPlatformInfo {
  std::string client_version;
  std::string os_version;  // "Windows 11 22631.4751", or "Windows" when the build is unknown

  bool operator==(const ClientPlatformInfo&) const = default;
};

// A value as the operating system's version key stores it.
enum class ValueType : std::uint8_t { text, expandable_text, multi_text, dword, dword_big_endian, qword, binary };

struct StoredValue {
  ValueType type;
  std::string data;  // text for the text types, else the raw bytes
};

// The version key's two values; either may be missing.
struct OsVersionKey {
  std::optional<StoredValue> current_build;
  std::optional<StoredValue> update_revision;
};

// Reads the version key; nothing when it cannot be opened. Blocking.
using OsVersionSource = std::function<std::optional<OsVersionKey>()>;

// This platform has no such key: always nothing, so the build is unknown.
std::optional<OsVersionKey> read_os_version_key();

// The description from what the key held (nothing: not readable).
std::string describe_os(const std::optional<OsVersionKey>& key);

// Never fails; blocking, so callers run it on the blocking pool.
ClientPlatformInfo client_platform_info(const OsVersionSource& source = read_os_version_key);

}  // namespace sorvane::client_platform

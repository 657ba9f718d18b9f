#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sorvane::version {

// A semantic version: major.minor.patch, an optional pre-release after "-"
// and optional build metadata after "+".
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, without the "-"
  std::string build;  // without the "+"

  // The version, or the parser's reason, e.g. "unexpected end of input while
  // parsing minor version number".
  static std::expected<Version, std::string> parse(std::string_view text);

  std::string to_string() const;

  bool operator==(const Version&) const = default;
};

// Semantic Versioning precedence: numbers first, a pre-release below its
// release, pre-release identifiers compared one by one; build metadata ignored.
std::strong_ordering precedence(const Version& a, const Version& b);

}  // namespace sorvane::version

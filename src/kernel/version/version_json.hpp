#pragma once
// The JSON form of a version, apart from the type so that code that only
// compares versions does not compile the codec.

#include <string>

#include "kernel/json/codec.hpp"
#include "kernel/version/version.hpp"

namespace sorvane::version {

inline void format_json_text(const Version& v, std::string& out) { out += v.to_string(); }

// A string; a text that does not parse fails with the parser's reason,
// another kind with the invalid-type error expecting "semver version".
constexpr auto json_form(json::Tag<Version>) {
  return json::parsed_text<Version>("semver version", &Version::parse, &format_json_text);
}

}  // namespace sorvane::version

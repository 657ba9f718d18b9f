#pragma once
// The JSON form of a UUID, apart from the type so that the many users of ids
// do not compile the codec.

#include <expected>
#include <string>
#include <string_view>

#include "kernel/ids/uuid.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::ids {

inline std::expected<Uuid, std::string> parse_json_text(std::string_view text) {
  auto u = Uuid::parse(text);
  if (!u) return std::unexpected("UUID parsing failed: " + u.error());
  return u;
}

inline void format_json_text(const Uuid& u, std::string& out) { u.append_to(out); }

// A string; a text that is no UUID fails with "UUID parsing failed: " and the
// reason, another kind with the invalid-type error expecting "a formatted
// UUID string".
constexpr auto json_form(json::Tag<Uuid>) {
  return json::parsed_text<Uuid>("a formatted UUID string", &parse_json_text, &format_json_text);
}

}  // namespace sorvane::ids

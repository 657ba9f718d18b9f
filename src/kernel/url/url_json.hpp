#pragma once
// The JSON form of a URL, apart from the type so that code that only parses
// URLs does not compile the codec.

#include <string>

#include "kernel/json/codec.hpp"
#include "kernel/url/url.hpp"

namespace sorvane::url {

inline void format_json_text(const Url& u, std::string& out) { out += u.text(); }

// A string; a text that does not parse fails with
// "invalid value: string \"...\", expected <reason>", another kind with the
// invalid-type error expecting "a string representing an URL".
constexpr auto json_form(json::Tag<Url>) {
  return json::parsed_text<Url>("a string representing an URL", &Url::parse, &format_json_text,
                                json::ParseFailure::invalid_value);
}

}  // namespace sorvane::url

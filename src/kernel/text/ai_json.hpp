#pragma once
// The JSON object an AI answer must hold, taken out of the answer's text: a
// Markdown code fence around it is allowed.

#include <expected>
#include <string>
#include <string_view>

#include "kernel/json/value.hpp"

namespace sorvane::text {

// The text inside the fence (or the whole answer), trimmed, once it has
// been found to hold one JSON object; else the reason ("not JSON: " and the
// reader's error, or "not a JSON object"). For readers that must see the
// text itself (a repeated key).
std::expected<std::string_view, std::string> ai_json_object_text(std::string_view reply);

// The object itself.
std::expected<json::Value, std::string> parse_ai_json_object(std::string_view reply);

}  // namespace sorvane::text

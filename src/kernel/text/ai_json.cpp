#include "kernel/text/ai_json.hpp"

#include "kernel/json/text.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::text {

namespace {

std::string_view unfenced(std::string_view reply) {
  std::string_view text = trim_unicode(reply);
  constexpr std::string_view fence = "```";
  if (text.starts_with(fence)) {
    std::string_view rest = text.substr(fence.size());
    if (rest.starts_with("json")) rest.remove_prefix(4);
    if (rest.ends_with(fence)) text = rest.substr(0, rest.size() - fence.size());
  }
  return trim_unicode(text);
}

}  // namespace

std::expected<json::Value, std::string> parse_ai_json_object(std::string_view reply) {
  auto value = json::parse(unfenced(reply));
  if (!value) return std::unexpected("not JSON: " + value.error().text());
  if (!value->is_object()) return std::unexpected(std::string("not a JSON object"));
  return std::move(*value);
}

std::expected<std::string_view, std::string> ai_json_object_text(std::string_view reply) {
  auto checked = parse_ai_json_object(reply);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return unfenced(reply);
}

}  // namespace sorvane::text

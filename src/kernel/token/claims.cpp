#include "kernel/token/claims.hpp"

#include <array>
#include <limits>

#include "kernel/json/text.hpp"
#include "kernel/text/base64.hpp"

namespace sorvane::token {

namespace {

std::optional<std::string> decode(std::string_view text, bool strict) {
  return text::decode_base64_unpadded(text, text::Base64Alphabet::url, strict);
}

// The claims object of a token: the JSON of its second dot-separated piece.
std::optional<json::Value> claims_of(std::string_view token, bool strict) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view piece = token.substr(first + 1);
  piece = piece.substr(0, piece.find('.'));
  auto bytes = decode(piece, strict);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::int64_t> integer_claim(std::string_view token, std::string_view name) {
  auto claims = claims_of(token, false);
  if (!claims) return std::nullopt;
  const json::Value* v = claims->find(name);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::i64) return v->as_i64();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v->kind() == json::Kind::u64 && v->as_u64() <= kMax) return static_cast<std::int64_t>(v->as_u64());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, false); }

std::optional<std::int64_t> token_expiry(std::string_view token) { return integer_claim(token, "exp"); }

std::optional<std::int64_t> token_issued_at(std::string_view token) { return integer_claim(token, "iat"); }

std::optional<std::string> token_subject(std::string_view token) {
  auto claims = claims_of(token, true);
  if (!claims) return std::nullopt;
  const json::Value* sub = claims->find("sub");
  if (sub == nullptr || !sub->is_string()) return std::nullopt;
  return std::string(sub->as_string());
}

}  // namespace sorvane::token

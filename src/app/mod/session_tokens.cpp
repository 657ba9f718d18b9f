#include "app/mod/session_tokens.hpp"

#include <array>
#include <cstdint>

#include "kernel/json/text.hpp"

namespace sorvane::session {

namespace {

constexpr std::array<std::int8_t, 256> make_url_alphabet() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['-'] = 62;
  t['_'] = 63;
  return t;
}
constexpr std::array<std::int8_t, 256> kUrlAlphabet = make_url_alphabet();

// Base64url without padding. A padding character, any byte outside the
// alphabet, a lone final character or non-zero leftover bits fail.
std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    std::int8_t v = kUrlAlphabet[c];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  if (pending > 0 && (bits & ((1u << pending) - 1)) != 0) return std::nullopt;
  return out;
}

std::string owner_mismatch_text(std::string_view expected, std::string_view actual) {
  std::string text = "access token 属主不匹配: expected=";
  text += expected;
  text += ", actual=";
  text += actual;
  return text;
}

}  // namespace

std::optional<std::string> token_subject(std::string_view token) {
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  std::string_view piece = rest.substr(0, rest.find('.'));
  auto bytes = decode_base64url(piece);
  if (!bytes) return std::nullopt;
  auto claims = json::parse(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  const json::Value* sub = claims->find("sub");
  if (sub == nullptr || !sub->is_string()) return std::nullopt;
  return sub->as_string();
}

boost::asio::awaitable<std::expected<std::string, std::string>> lease_access_token(RuntimeLease lease,
                                                                                   EnsureAccessToken ensure) {
  if (!lease.commit_gate.is_current()) co_return std::unexpected(std::string(kSessionSwitchedText));
  auto token = co_await ensure();
  if (!token) co_return std::unexpected(token.error().display());
  auto subject = token_subject(*token);
  if (!subject) co_return std::unexpected(std::string(kTokenOwnerUnprovenText));
  if (*subject != lease.user_id) co_return std::unexpected(owner_mismatch_text(lease.user_id, *subject));
  if (!lease.commit_gate.is_current()) co_return std::unexpected(std::string(kSessionSwitchedText));
  co_return std::move(*token);
}

boost::asio::awaitable<std::expected<std::string, token::TokenError>> checked_lease_access_token(
    RuntimeLease lease, EnsureAccessToken ensure) {
  if (!lease.commit_gate.is_current()) co_return std::unexpected(token::TokenError::session_changed());
  auto token = co_await ensure();
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!lease.commit_gate.is_current()) co_return std::unexpected(token::TokenError::session_changed());
  auto subject = token_subject(*token);
  if (!subject || *subject != lease.user_id) co_return std::unexpected(token::TokenError::session_changed());
  co_return std::move(*token);
}

boost::asio::awaitable<std::optional<std::string>> access_token_for_user(RuntimeLease lease, EnsureAccessToken ensure) {
  auto token = co_await lease_access_token(std::move(lease), std::move(ensure));
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

}  // namespace sorvane::session

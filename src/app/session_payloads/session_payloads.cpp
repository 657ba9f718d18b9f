#include "app/session_payloads/session_payloads.hpp"
#include "kernel/result/try.hpp"

#include "kernel/json/codec.hpp"
#include "kernel/json/errors.hpp"

namespace sorvane::session {

constexpr auto json_form(json::Tag<LoggedInPayload>) {
  using T = LoggedInPayload;
  return json::record<T>("LoggedInPayload", json::field<&T::user_id>("user_id"),
                         json::field<&T::auth_epoch>("auth_epoch"));
}

constexpr auto json_form(json::Tag<AuthLoggedOut>) {
  using T = AuthLoggedOut;
  return json::record<T>("AuthLoggedOut", json::field<&T::reason>("reason"), json::field<&T::auth_epoch>("auth_epoch"),
                         json::field<&T::suspension>("suspension", json::skip_if_none));
}

namespace {

// Local form of the token pair: the vault's type carries no JSON form of its
// own outside the vault record.
struct TokenPairForm {
  std::string access;
  std::string refresh;
};

constexpr auto json_form(json::Tag<TokenPairForm>) {
  using T = TokenPairForm;
  return json::record<T>("TokenPair", json::field<&T::access>("access"), json::field<&T::refresh>("refresh"));
}

// The codec also reads a record from its array form; these records are
// objects only.
template <class T>
std::expected<T, json::Error> decode_object(std::string_view text, std::string_view name) {
  auto out = json::decode<T>(text);
  if (!out) return out;
  std::size_t at = text.find_first_not_of(" \t\r\n");
  if (at != std::string_view::npos && text[at] == '[') {
    json::Error error;
    error.message = json::invalid_type("sequence", std::string("struct ") + std::string(name));
    error.line = 1;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') ++error.line;
    }
    std::size_t line_start = text.rfind('\n', at);
    error.column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return std::unexpected(std::move(error));
  }
  return out;
}

template <class T>
std::expected<T, json::Error> from_object(const json::Value& v, std::string_view name) {
  if (!v.is_object()) {
    return std::unexpected(
        json::Error{json::invalid_type(json::unexpected(v), std::string("struct ") + std::string(name))});
  }
  return json::from_value<T>(v);
}

}  // namespace

std::string write_logged_in_payload(const LoggedInPayload& p) { return json::encode(p); }
std::string write_auth_logged_out(const AuthLoggedOut& p) { return json::encode(p); }
std::string write_account_suspension(const AccountSuspension& s) { return json::encode(s); }
std::string write_token_pair(const TokenPair& t) { return json::encode(TokenPairForm{t.access, t.refresh}); }

std::expected<LoggedInPayload, json::Error> read_logged_in_payload(std::string_view text) {
  return decode_object<LoggedInPayload>(text, "LoggedInPayload");
}

std::expected<AuthLoggedOut, json::Error> read_auth_logged_out(std::string_view text) {
  return decode_object<AuthLoggedOut>(text, "AuthLoggedOut");
}

std::expected<AccountSuspension, json::Error> read_account_suspension(std::string_view text) {
  return decode_object<AccountSuspension>(text, "AccountSuspension");
}

std::expected<TokenPair, json::Error> read_token_pair(std::string_view text) {
  auto form = SORVANE_TRY(decode_object<TokenPairForm>(text, "TokenPair"));
  return TokenPair{std::move(form.access), std::move(form.refresh)};
}

std::expected<LoggedInPayload, json::Error> logged_in_payload_from_value(const json::Value& v) {
  return from_object<LoggedInPayload>(v, "LoggedInPayload");
}

std::expected<AuthLoggedOut, json::Error> auth_logged_out_from_value(const json::Value& v) {
  return from_object<AuthLoggedOut>(v, "AuthLoggedOut");
}

json::Value to_value(const LoggedInPayload& p) { return json::to_value(p); }
json::Value to_value(const AuthLoggedOut& p) { return json::to_value(p); }

}  // namespace sorvane::session

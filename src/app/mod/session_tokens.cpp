#include "app/mod/session_tokens.hpp"
#include "kernel/result/try.hpp"

#include "kernel/token/claims.hpp"

namespace sorvane::session {

namespace {

std::string owner_mismatch_text(std::string_view expected, std::string_view actual) {
  std::string text = "access token 属主不匹配: expected=";
  text += expected;
  text += ", actual=";
  text += actual;
  return text;
}

}  // namespace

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
  std::string token = SORVANE_CO_TRY(co_await ensure());
  if (!lease.commit_gate.is_current()) co_return std::unexpected(token::TokenError::session_changed());
  auto subject = token_subject(token);
  if (!subject || *subject != lease.user_id) co_return std::unexpected(token::TokenError::session_changed());
  co_return token;
}

boost::asio::awaitable<std::optional<std::string>> access_token_for_user(RuntimeLease lease, EnsureAccessToken ensure) {
  auto token = co_await lease_access_token(std::move(lease), std::move(ensure));
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

}  // namespace sorvane::session

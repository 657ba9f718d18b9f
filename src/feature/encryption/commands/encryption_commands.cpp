#include "feature/encryption/commands/encryption_commands.hpp"

#include <charconv>

#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "kernel/stronghold_store/secret.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::encryption {

using boost::asio::awaitable;

namespace {

void append_int(std::string& out, std::int32_t n) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace

std::expected<void, std::string> write_reply(std::string& out, const EncryptedSyncStatus& status) {
  out += R"({"current_dek_version":)";
  if (status.current_dek_version) {
    append_int(out, *status.current_dek_version);
  } else {
    out += "null";
  }
  out += R"(,"historical_versions":[)";
  for (std::size_t i = 0; i < status.historical_versions.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, status.historical_versions[i]);
  }
  out += R"(],"has_active_dek":)";
  out += status.has_active_dek ? "true" : "false";
  out += '}';
  return {};
}

awaitable<std::expected<EncryptedSyncStatus, std::string>> encrypted_sync_status(std::shared_ptr<KeyManagerSlot> slot) {
  auto held = co_await slot->read();
  if (!held) co_return std::unexpected(std::string(kNotSignedInText));
  DekStatus status = co_await held->dek_status();
  co_return EncryptedSyncStatus{status.active_version, std::move(status.cached_versions),
                                status.active_version.has_value()};
}

awaitable<std::expected<std::int32_t, std::string>> rotate_my_dek(std::shared_ptr<KeyManagerSlot> slot,
                                                                  std::shared_ptr<token::TokenSession> tokens,
                                                                  std::string password) {
  std::expected<std::string, token::TokenError> token = std::unexpected(token::TokenError::no_session());
  if (tokens) token = co_await token::ensure_access_token(tokens);
  if (!token) {
    vault::secure_wipe(password);
    co_return std::unexpected(std::string(kTokenFailedPrefix) + token.error().display());
  }
  auto held = co_await slot->read();
  if (!held) {
    vault::secure_wipe(password);
    co_return std::unexpected(std::string(kNotSignedInText));
  }
  auto rotated = co_await held->rotate_dek(std::move(password), std::move(*token));
  if (rotated) co_return *rotated;
  if (rotated.error().is<KeyManagerError::PasswordRejected>())
    co_return std::unexpected(std::string(kWrongPasswordText));
  co_return std::unexpected(rotated.error().display());
}

awaitable<std::expected<std::int32_t, std::string>> rotate_my_dek_command(std::string password, platform::Shell& app,
                                                                          std::shared_ptr<KeyManagerSlot> slot) {
  auto auth = app.states().try_get<auth::AuthState>();
  co_return co_await rotate_my_dek(std::move(slot), auth ? auth->tokens : nullptr, std::move(password));
}

}  // namespace sorvane::encryption

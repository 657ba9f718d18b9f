#pragma once
// "encrypted_sync_status" and "rotate_my_dek": the signed-in account's key
// versions, and moving the account to a new key. Their failures reach the
// page as plain texts, not as error objects.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/encryption/key_manager/key_manager_slot.hpp"

namespace sorvane::platform {
class Shell;
}
namespace sorvane::token {
class TokenSession;
}

namespace sorvane::encryption {

inline constexpr std::string_view kNotSignedInText = "未登录或 KeyManager 未初始化";
inline constexpr std::string_view kTokenFailedPrefix = "未登录（取 access token 失败）: ";
inline constexpr std::string_view kWrongPasswordText = "密码错误";

struct EncryptedSyncStatus {
  std::optional<std::int32_t> current_dek_version;
  std::vector<std::int32_t> historical_versions;
  bool has_active_dek = false;
  bool operator==(const EncryptedSyncStatus&) const = default;
};

// {"current_dek_version":..,"historical_versions":[..],"has_active_dek":..}
std::expected<void, std::string> write_reply(std::string& out, const EncryptedSyncStatus& status);

boost::asio::awaitable<std::expected<EncryptedSyncStatus, std::string>> encrypted_sync_status(
    std::shared_ptr<KeyManagerSlot> slot);

// The access token comes first, then the slot, whose read lock is held
// until the rotation has ended so the sign-out teardown cannot empty it
// meanwhile. `tokens` null: nobody can be signed in.
boost::asio::awaitable<std::expected<std::int32_t, std::string>> rotate_my_dek(
    std::shared_ptr<KeyManagerSlot> slot, std::shared_ptr<token::TokenSession> tokens, std::string password);

// The command as the router runs it: the token source is the registered
// authentication state's, looked up when the command runs.
boost::asio::awaitable<std::expected<std::int32_t, std::string>> rotate_my_dek_command(
    std::string password, platform::Shell& app, std::shared_ptr<KeyManagerSlot> slot);

}  // namespace sorvane::encryption

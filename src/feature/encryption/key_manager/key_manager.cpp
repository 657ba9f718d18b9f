#include "feature/encryption/key_manager/key_manager.hpp"

#include <utility>

#include "kernel/logging/log.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/encryption_service.pb.hpp"

namespace sorvane::encryption {
namespace {

using boost::asio::awaitable;
using vault::KeyBytes;
using Service = v1::EncryptionService;

// One vault call on the blocking pool. The call owns what it uses, since a
// cancelled caller stops waiting while it runs on.
template <class F>
auto on_vault(const async::BlockingPool& blocking, std::shared_ptr<vault::StrongholdSecretStore> store, F f)
    -> awaitable<std::invoke_result_t<F&, vault::StrongholdSecretStore&>> {
  co_return co_await async::run_blocking(blocking,
                                         [store = std::move(store), f = std::move(f)]() mutable { return f(*store); });
}

// The reply's key, when it is exactly 32 bytes; the reply's buffer is wiped
// either way.
std::optional<KeyBytes> take_key(proto::Bytes& bytes) {
  auto key = KeyBytes::from(bytes);
  vault::secure_wipe(bytes.data(), bytes.size());
  return key;
}

std::optional<std::string_view> bearer(const AccessToken& token) {
  if (!token) return std::nullopt;
  return std::string_view(*token);
}

}  // namespace

KeyManager::KeyManager(std::shared_ptr<const transport::HttpAuthTransport> transport,
                       std::shared_ptr<vault::StrongholdSecretStore> vault, vault::UserId user_id,
                       async::BlockingPool blocking)
    : transport_(std::move(transport)), vault_(std::move(vault)), user_id_(user_id), blocking_(std::move(blocking)) {}

std::optional<KeyBytes> KeyManager::lookup_shared(std::int32_t version) const {
  if (!cache_.empty()) {
    auto it = cache_.find(version);
    if (it != cache_.end()) return it->second;
  }
  if (active_ && active_->version == version) return active_->key;
  return std::nullopt;
}

void KeyManager::set_active_exclusive(std::int32_t version, const KeyBytes& key) {
  // Assigning over the former key overwrites its bytes.
  if (active_) {
    active_->version = version;
    active_->key = key;
  } else {
    active_.emplace(ActiveDek{version, key});
  }
}

void KeyManager::install_active_exclusive(std::int32_t version, const KeyBytes& key) {
  if (active_) cache_exclusive(active_->version, active_->key);
  set_active_exclusive(version, key);
}

void KeyManager::cache_exclusive(std::int32_t version, const KeyBytes& key) { cache_.insert_or_assign(version, key); }

awaitable<std::optional<KeyBytes>> KeyManager::lookup(std::int32_t version) {
  // Uncontended, the lock is taken without suspending.
  if (auto guard = lock_.try_read()) co_return lookup_shared(version);
  auto guard = co_await lock_.read();
  co_return lookup_shared(version);
}

awaitable<KeyManager::Result<void>> KeyManager::on_login(AccessToken token) {
  const vault::UserId user = user_id_;
  auto latest = co_await on_vault(blocking_, vault_, [user](auto& v) { return v.vault_latest_dek(user); });
  if (!latest) co_return std::unexpected(KeyManagerError::vault(std::move(latest.error())));
  if (*latest) {
    auto guard = co_await lock_.write();
    set_active_exclusive((*latest)->version, (*latest)->key);
    co_return Result<void>{};
  }

  auto reply = co_await transport::unary_call<Service::GetMyDek>(transport_, {}, bearer(token));
  if (!reply) co_return std::unexpected(KeyManagerError::rpc(std::move(reply.error())));
  auto key = take_key(reply->dek_bytes);
  if (!key) co_return std::unexpected(KeyManagerError::no_active_dek());
  const std::int32_t version = reply->dek_version;
  auto stored = co_await on_vault(blocking_, vault_,
                                  [user, version, k = *key](auto& v) { return v.vault_store_dek(user, version, k); });
  if (!stored) co_return std::unexpected(KeyManagerError::vault(std::move(stored.error())));
  auto guard = co_await lock_.write();
  set_active_exclusive(version, *key);
  co_return Result<void>{};
}

awaitable<KeyManager::Result<void>> KeyManager::on_login_offline() {
  const vault::UserId user = user_id_;
  auto latest = co_await on_vault(blocking_, vault_, [user](auto& v) { return v.vault_latest_dek(user); });
  if (!latest) co_return std::unexpected(KeyManagerError::vault(std::move(latest.error())));
  if (!*latest) co_return std::unexpected(KeyManagerError::no_active_dek());
  auto guard = co_await lock_.write();
  set_active_exclusive((*latest)->version, (*latest)->key);
  co_return Result<void>{};
}

awaitable<KeyManager::Result<ActiveDek>> KeyManager::active_dek() {
  std::optional<ActiveDek> copy;
  if (auto guard = lock_.try_read()) {
    copy = active_;
  } else {
    auto held = co_await lock_.read();
    copy = active_;
  }
  if (!copy) co_return std::unexpected(KeyManagerError::no_active_dek());
  co_return std::move(*copy);
}

awaitable<KeyManager::Result<KeyBytes>> KeyManager::dek_for_version(std::int32_t version, AccessToken token) {
  if (auto hit = co_await lookup(version)) co_return *hit;

  const vault::UserId user = user_id_;
  auto stored =
      co_await on_vault(blocking_, vault_, [user, version](auto& v) { return v.vault_dek_for_version(user, version); });
  if (!stored) co_return std::unexpected(KeyManagerError::vault(std::move(stored.error())));
  if (*stored) {
    auto guard = co_await lock_.write();
    cache_exclusive(version, **stored);
    co_return **stored;
  }
  co_return co_await fetch_dek(version, std::move(token));
}

awaitable<KeyManager::Result<KeyBytes>> KeyManager::fetch_dek(std::int32_t version, AccessToken token) {
  auto reply = co_await transport::unary_call<Service::GetDekByVersion>(
      transport_, v1::GetDekByVersionRequest{.dek_version = version}, bearer(token));
  if (!reply) co_return std::unexpected(KeyManagerError::rpc(std::move(reply.error())));
  auto key = take_key(reply->dek_bytes);
  if (!key) co_return std::unexpected(KeyManagerError::no_active_dek());
  // A reply about another version must not be stored under this one, nor
  // revoke it. 0 means the service left the field out.
  if (reply->dek_version != 0 && reply->dek_version != version) {
    co_return std::unexpected(KeyManagerError::no_active_dek());
  }

  const vault::UserId user = user_id_;
  if (reply->revoked_at) {
    auto removed =
        co_await on_vault(blocking_, vault_, [user, version](auto& v) { return v.vault_remove_dek(user, version); });
    log_revocation(version, removed ? std::nullopt : std::optional(std::move(removed.error())));
    co_return std::unexpected(KeyManagerError::revoked());
  }

  auto stored = co_await on_vault(blocking_, vault_,
                                  [user, version, k = *key](auto& v) { return v.vault_store_dek(user, version, k); });
  if (!stored) co_return std::unexpected(KeyManagerError::vault(std::move(stored.error())));
  auto guard = co_await lock_.write();
  cache_exclusive(version, *key);
  co_return std::move(*key);
}

void KeyManager::log_revocation(std::int32_t version, const std::optional<vault::VaultStoreError>& removal) {
  if (removal) {
    const std::string debug = removal->debug();
    SLOG_WARN(kKeyManagerLogTarget, "吊销 DEK 清 vault 失败（条目可能残留）", {"e", logging::Debug{debug}},
              {"version", version});
  }
  const std::string user = user_id_.to_string();
  SLOG_ERROR(kKeyManagerLogTarget,
             "服务端告知 DEK 版本已吊销——该版本加密的数据将以 <encrypted> 占位呈现（安全事件，需人工关注）",
             {"version", version}, {"user_id", user});
}

awaitable<KeyManager::Result<std::optional<KeyBytes>>> KeyManager::cached_dek(std::int32_t version) {
  if (auto hit = co_await lookup(version)) co_return std::optional<KeyBytes>(std::move(*hit));
  const vault::UserId user = user_id_;
  auto stored =
      co_await on_vault(blocking_, vault_, [user, version](auto& v) { return v.vault_dek_for_version(user, version); });
  if (!stored) co_return std::unexpected(KeyManagerError::vault(std::move(stored.error())));
  co_return std::move(*stored);
}

awaitable<KeyManager::Result<bool>> KeyManager::reconcile_active_dek(AccessToken token) {
  auto reply = co_await transport::unary_call<Service::GetMyDek>(transport_, {}, bearer(token));
  if (!reply) co_return std::unexpected(KeyManagerError::rpc(std::move(reply.error())));
  auto key = take_key(reply->dek_bytes);
  if (!key) co_return std::unexpected(KeyManagerError::no_active_dek());
  const std::int32_t version = reply->dek_version;

  // Held across the vault write: the comparison, the write and the
  // promotion are one step for every other writer.
  auto guard = co_await lock_.write();
  if (active_ && active_->version >= version) co_return false;
  const vault::UserId user = user_id_;
  auto stored = co_await on_vault(blocking_, vault_,
                                  [user, version, k = *key](auto& v) { return v.vault_store_dek(user, version, k); });
  if (!stored) co_return std::unexpected(KeyManagerError::vault(std::move(stored.error())));
  install_active_exclusive(version, *key);
  co_return true;
}

awaitable<KeyManager::Result<std::int32_t>> KeyManager::rotate_dek(std::string password, AccessToken token) {
  v1::RotateMyDekRequest request{.password = std::move(password)};
  auto rotated = co_await transport::unary_call<Service::RotateMyDek>(transport_, request, bearer(token));
  vault::secure_wipe(request.password);
  if (!rotated) {
    const auto* rpc = rotated.error().rpc();
    if (rpc && rpc->code == transport::RpcErrorCode::PermissionDenied) {
      co_return std::unexpected(KeyManagerError::password_rejected());
    }
    co_return std::unexpected(KeyManagerError::rpc(std::move(rotated.error())));
  }
  const std::int32_t version = rotated->new_dek_version;

  auto reply = co_await transport::unary_call<Service::GetMyDek>(transport_, {}, bearer(token));
  if (!reply) co_return std::unexpected(KeyManagerError::rpc(std::move(reply.error())));
  auto key = take_key(reply->dek_bytes);
  // Another rotation's key must not be installed under this one's version.
  if (!key || reply->dek_version != version) co_return std::unexpected(KeyManagerError::no_active_dek());

  const vault::UserId user = user_id_;
  auto stored = co_await on_vault(blocking_, vault_,
                                  [user, version, k = *key](auto& v) { return v.vault_store_dek(user, version, k); });
  if (!stored) co_return std::unexpected(KeyManagerError::vault(std::move(stored.error())));
  auto guard = co_await lock_.write();
  install_active_exclusive(version, *key);
  co_return version;
}

awaitable<DekStatus> KeyManager::dek_status() {
  auto guard = co_await lock_.read();
  DekStatus status;
  if (active_) status.active_version = active_->version;
  status.cached_versions.reserve(cache_.size());
  for (const auto& [version, key] : cache_) status.cached_versions.push_back(version);
  co_return status;
}

}  // namespace sorvane::encryption

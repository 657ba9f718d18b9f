#pragma once
// The signed-in account's data-encryption keys: 32-byte keys identified by
// a signed 32-bit version. Looked up in memory first, then in the vault,
// then at the service (EncryptionService); a key from the service is in the
// vault before it is used.
//
//   auto km = std::make_shared<KeyManager>(transport, vault, user, runtime.blocking());
//   co_await km->on_login(token);                  // at sign-in: vault, else GetMyDek
//   auto active = co_await km->active_dek();       // seal with this
//   auto key = co_await km->dek_for_version(v, token);  // open with this
//
// One per signed-in account, shared by pointer and kept alive by its
// callers for the duration of each call. Any task may call any operation
// at any time. The state sits behind one asynchronous reader-writer lock,
// held only for a few memory operations and never across a service call;
// the vault's own lock may be taken while it is held, never the reverse.
// Vault calls go to the blocking pool, as the vault asks of its callers.
//
// A key dropped from the state is overwritten with zeros; every key handed
// out is a copy that wipes itself when destroyed.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/encryption/key_manager/key_manager_error.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/rwlock.hpp"
#include "kernel/stronghold_store/secret.hpp"
#include "kernel/stronghold_store/vault_record.hpp"

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::vault {
class StrongholdSecretStore;
}

namespace sorvane::encryption {

inline constexpr std::string_view kKeyManagerLogTarget = "sorvane_client_lib::feature::encryption::key_manager";

struct ActiveDek {
  std::int32_t version = 0;
  vault::KeyBytes key;
};

// What the key manager holds, without key bytes.
struct DekStatus {
  std::optional<std::int32_t> active_version;
  std::vector<std::int32_t> cached_versions;  // ascending, signed
  bool operator==(const DekStatus&) const = default;
};

// The bearer token of the signed-in session; none sends no authorization.
using AccessToken = std::optional<std::string>;

class KeyManager {
 public:
  template <class T>
  using Result = std::expected<T, KeyManagerError>;

  KeyManager(std::shared_ptr<const transport::HttpAuthTransport> transport,
             std::shared_ptr<vault::StrongholdSecretStore> vault, vault::UserId user_id, async::BlockingPool blocking);
  KeyManager(const KeyManager&) = delete;
  KeyManager& operator=(const KeyManager&) = delete;

  const vault::UserId& user_id() const noexcept { return user_id_; }

  // The vault's newest key becomes active; with none, GetMyDek's key is
  // stored in the vault and becomes active.
  boost::asio::awaitable<Result<void>> on_login(AccessToken token);
  // The vault's newest key becomes active; NoActiveDek without one.
  boost::asio::awaitable<Result<void>> on_login_offline();

  // A copy of the active key.
  boost::asio::awaitable<Result<ActiveDek>> active_dek();
  // Memory, then the vault (kept in memory), then GetDekByVersion (stored in
  // the vault, then kept in memory). A memory hit allocates nothing.
  boost::asio::awaitable<Result<vault::KeyBytes>> dek_for_version(std::int32_t version, AccessToken token);
  // Memory, then the vault; keeps nothing and never calls the service.
  boost::asio::awaitable<Result<std::optional<vault::KeyBytes>>> cached_dek(std::int32_t version);

  // Takes the service's current key when it is newer than the active one
  // (or there is no active key); whether the active key changed.
  boost::asio::awaitable<Result<bool>> reconcile_active_dek(AccessToken token);

  // RotateMyDek with the password, then GetMyDek; the new key is stored in
  // the vault and becomes active, the former active key joins the cache.
  // The password goes into the one request and is wiped afterwards.
  boost::asio::awaitable<Result<std::int32_t>> rotate_dek(std::string password, AccessToken token);

  boost::asio::awaitable<DekStatus> dek_status();

 private:
  // All of these run under lock_, shared or exclusive as their names say.
  std::optional<vault::KeyBytes> lookup_shared(std::int32_t version) const;
  void set_active_exclusive(std::int32_t version, const vault::KeyBytes& key);
  void install_active_exclusive(std::int32_t version, const vault::KeyBytes& key);
  void cache_exclusive(std::int32_t version, const vault::KeyBytes& key);

  boost::asio::awaitable<std::optional<vault::KeyBytes>> lookup(std::int32_t version);
  boost::asio::awaitable<Result<vault::KeyBytes>> fetch_dek(std::int32_t version, AccessToken token);
  void log_revocation(std::int32_t version, const std::optional<vault::VaultStoreError>& removal);

  const std::shared_ptr<const transport::HttpAuthTransport> transport_;
  const std::shared_ptr<vault::StrongholdSecretStore> vault_;
  const vault::UserId user_id_;
  const async::BlockingPool blocking_;

  async::RwLock lock_;
  std::optional<ActiveDek> active_;
  std::map<std::int32_t, vault::KeyBytes> cache_;
};

}  // namespace sorvane::encryption

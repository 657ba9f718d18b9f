#pragma once
// The key vault: the session's token pair, the accounts' data-encryption
// keys by version and the device id, kept in "vault.snap" sealed under a key
// that lives only in the user's credential store.
//
// One StrongholdSecretStore per process, opened by load_vault during setup
// and shared by pointer. Every operation is synchronous and takes the
// store's blocking mutex for its whole run, file write included; the
// changing ones rewrite the file (0600) before they return, so tasks run
// them on the blocking pool (async::run_blocking), never under a lock of
// their own that other tasks wait for with a blocking call.
//
//   auto store = vault::load_vault(app_dir / "vault.snap", key_store);
//   auto id = store->vault_device_id();                      // made and kept on first use
//   store->vault_store_tokens({access, refresh});
//   store->vault_store_dek(user, 3, key);
//   auto latest = store->vault_latest_dek(user);            // {version, key} or none
//   store->vault_remove_user_deks(user);                    // at sign-out
//   store->vault_close();                                    // at exit: persist, wipe

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kernel/fs/atomic_write.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/stronghold_store/secret.hpp"
#include "kernel/stronghold_store/vault_record.hpp"

namespace sorvane::vault {

inline constexpr std::string_view kVaultFileName = "vault.snap";
inline constexpr std::string_view kVaultLogTarget = "sorvane_client_lib::kernel::stronghold_store";

inline constexpr std::string_view kClosedText = "vault 已关闭；仅允许重新打开后访问";
inline constexpr std::string_view kLockDamagedText = "vault 状态锁已损坏";
inline constexpr std::string_view kRandomFailedText = "OS RNG 不可用";
inline constexpr std::string_view kSealFailedText = "ChaCha20-Poly1305 加密不应失败";

// The failure of every vault operation.
struct VaultStoreError {
  enum class Kind : std::uint8_t {
    Io,        // storage failures and refused access
    Encoding,  // the content could not be turned into its JSON text
  };
  Kind kind = Kind::Io;
  std::string text;

  static VaultStoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static VaultStoreError encoding(std::string text) { return {Kind::Encoding, std::move(text)}; }

  // "存储 IO：" or "序列化：" followed by the text.
  std::string display() const;
  // The variant and the quoted text, as log fields show it: Io("...").
  std::string debug() const;

  bool operator==(const VaultStoreError&) const = default;
};

// Where load_vault gets the vault key.
class VaultKeyStore {
 public:
  virtual ~VaultKeyStore() = default;
  virtual std::expected<KeyBytes, VaultStoreError> load_vault_key() = 0;
};

// Fills the span with random bytes, or says why it could not.
using RandomSource = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;
// The operating system's generator, with a second generator behind it.
RandomSource os_random_source();

// The file operations of the vault; tests override single ones to fail.
class VaultFiles {
 public:
  // Larger files are refused unread (EFBIG): a vault holds kilobytes.
  static constexpr std::size_t kMaxFileBytes = 16u << 20;

  virtual ~VaultFiles() = default;
  // The whole file; ENOENT when it does not exist, EISDIR for a folder and
  // fs::FileErrc::not_regular_file for anything else that is no file.
  virtual std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
  virtual std::expected<void, fs::IoError> write_file(const std::filesystem::path& path,
                                                      std::string_view bytes);
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // The names in a folder, or none when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list_names(const std::filesystem::path& folder);
  virtual void remove(const std::filesystem::path& path);
};

// What the vault takes from its surroundings. Empty members take the real
// thing: the thread sleep, the system clock, the OS generator, the disk.
struct VaultEnv {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::system_clock::time_point()> now;
  RandomSource random;
  std::shared_ptr<VaultFiles> files;
};

struct VersionedKey {
  std::int32_t version = 0;
  KeyBytes key;
};

class StrongholdSecretStore {
 public:
  using Done = std::expected<void, VaultStoreError>;

  StrongholdSecretStore(const StrongholdSecretStore&) = delete;
  StrongholdSecretStore& operator=(const StrongholdSecretStore&) = delete;
  ~StrongholdSecretStore();

  std::expected<std::optional<TokenPair>, VaultStoreError> vault_tokens();
  // Token texts must be UTF-8 (they are written into JSON); others are
  // refused with Encoding and nothing changes.
  Done vault_store_tokens(const TokenPair& tokens);
  Done vault_clear_tokens();
  // Made (a version 7 UUID) and persisted on first use; kept in memory even
  // when that persist fails.
  std::expected<ids::Uuid, VaultStoreError> vault_device_id();

  std::expected<std::optional<KeyBytes>, VaultStoreError> vault_dek_for_version(const UserId& user,
                                                                                std::int32_t version);
  // The greatest version (signed comparison) and its key.
  std::expected<std::optional<VersionedKey>, VaultStoreError> vault_latest_dek(const UserId& user);
  Done vault_store_dek(const UserId& user, std::int32_t version, const KeyBytes& key);
  // Persists only when something was removed.
  Done vault_remove_dek(const UserId& user, std::int32_t version);
  // Persists in every case.
  Done vault_remove_user_deks(const UserId& user);

  // Persists pending changes, wipes the key, tokens and data keys and
  // closes the store for good; later calls fail with kClosedText. The store
  // is closed also when that persist fails. A second close does nothing.
  Done vault_close();

  const std::filesystem::path& path() const { return path_; }
  // Nothing is ever written: the key was unavailable or a damaged file
  // could not be moved aside.
  bool session_only() const;

 private:
  friend std::shared_ptr<StrongholdSecretStore> load_vault(const std::filesystem::path&, VaultKeyStore&,
                                                           VaultEnv);
  StrongholdSecretStore(std::filesystem::path path, VaultEnv env, Vault vault, KeyBytes key,
                        bool session_only);

  template <class F>
  auto locked(F&& body) -> decltype(body());
  bool is_open() const { return !closed_ && vault_ && key_; }
  Done persist();
  Done changed_and_persist();

  const std::filesystem::path path_;
  VaultEnv env_;
  mutable std::mutex mutex_;
  bool lock_damaged_ = false;
  std::optional<Vault> vault_;
  std::optional<KeyBytes> key_;
  bool changed_ = false;
  bool closed_ = false;
  bool session_only_ = false;
};

// Opens the vault; never fails. Whatever goes wrong gives an empty open
// store and one "client.vault.recovered" warning (none when the file simply
// does not exist): an unavailable key after five attempts makes the store
// session-only; a file whose reading is refused is left alone with the
// store session-only; a damaged file (anything but a regular file
// included) is moved aside as "<name>.corrupt-<unix ms>" (the two newest
// copies kept), or, when it cannot be moved, left in place with the store
// session-only. May sleep 200 ms between attempts.
//
// Holds the lock file ".<name>.lock" beside the vault from loading the key
// to the end, so that concurrent starts make at most one key, and removes
// the temporary files that interrupted writes of the vault left.
std::shared_ptr<StrongholdSecretStore> load_vault(const std::filesystem::path& path, VaultKeyStore& key_store,
                                                  VaultEnv env = {});

}  // namespace sorvane::vault

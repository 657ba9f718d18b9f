#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/utf8.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "kernel/fs/regular_file.hpp"
#include "kernel/json/debug.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/stronghold_store/seal.hpp"

namespace sorvane::vault {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kRetryPause{200};

VaultStoreError closed_error() { return VaultStoreError::io(std::string(kClosedText)); }


// The name of an I/O failure's kind, as the recovery event shows it.
std::string_view kind_name(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != std::generic_category()) return "Other";
  switch (ec.value()) {
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case ENOENT:
      return "NotFound";
    case EEXIST:
      return "AlreadyExists";
    case EINTR:
      return "Interrupted";
    case EAGAIN:
      return "WouldBlock";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ENOSPC:
      return "StorageFull";
    case EDQUOT:
      return "QuotaExceeded";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EBUSY:
      return "ResourceBusy";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EFBIG:
      return "FileTooLarge";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EXDEV:
      return "CrossesDevices";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EMLINK:
      return "TooManyLinks";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSYS:
    case EOPNOTSUPP:
      return "Unsupported";
    default:
      return "Other";
  }
}

// Refused access is worth waiting for: another program (a backup, a virus
// scanner) may hold the file for a moment.
bool is_passing(const std::error_code& ec) { return kind_name(ec) == "PermissionDenied"; }

// Orders the opening of one vault between processes: two first starts
// would otherwise each make a key, and one of them would seal the vault
// with the key that lost. Kept beside the vault, never removed.
stdfs::path lock_path(const stdfs::path& vault) {
  return vault.parent_path() / ("." + vault.filename().string() + ".lock");
}

void report_vault_recovery(std::string_view operation, std::string_view reason,
                           const std::optional<std::error_code>& kind) {
  std::string error_kind = "None";
  if (kind) error_kind = "Some(" + std::string(kind_name(*kind)) + ")";
  SLOG_EVENT(logging::Level::warn, kVaultLogTarget, "安全存储无法使用，已以空存储启动（需重新登录）",
             "client.vault.recovered", {"operation", operation}, {"outcome", "degraded"}, {"reason", reason},
             {"error_kind", error_kind});
}

std::int64_t unix_ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string quarantine_name(std::string_view file_name, Clock::time_point now) {
  std::string digits = std::to_string(std::max<std::int64_t>(unix_ms(now), 0));
  if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
  return std::string(file_name) + ".corrupt-" + digits;
}

// Keeps the two newest quarantined copies of the file (by name, which holds
// the time) and deletes the others, ignoring failures.
void prune_quarantine(VaultFiles& files, const stdfs::path& path) {
  const stdfs::path folder = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  const std::string prefix = path.filename().string() + ".corrupt-";
  auto names = files.list_names(folder);
  if (!names) return;
  std::vector<std::string> copies;
  for (auto& name : *names) {
    if (name.starts_with(prefix)) copies.push_back(std::move(name));
  }
  std::sort(copies.begin(), copies.end(), std::greater<>());
  for (std::size_t i = 2; i < copies.size(); ++i) files.remove(folder / copies[i]);
}

void fill_env(VaultEnv& env) {
  if (!env.sleep) env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env.now) env.now = [] { return Clock::now(); };
  if (!env.random) env.random = os_random_source();
  if (!env.files) env.files = std::make_shared<VaultFiles>();
}

}  // namespace

// ---- Error -----------------------------------------------------------------------

std::string VaultStoreError::display() const { return (kind == Kind::Io ? "存储 IO：" : "序列化：") + text; }

std::string VaultStoreError::debug() const {
  return json::debug_tuple(kind == Kind::Io ? "Io" : "Encoding", json::debug_quote(text));
}

// ---- Surroundings ------------------------------------------------------------------

RandomSource os_random_source() {
  return [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::size_t done = 0;
    int err = 0;
    while (done < out.size()) {
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (done == out.size()) return {};
    // The second generator, seeded by the system.
    if (out.size() <= static_cast<std::size_t>(INT32_MAX) &&
        RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) {
      return {};
    }
    secure_wipe(out.data(), out.size());
    return std::unexpected("getrandom: " + std::error_code(err, std::system_category()).message());
  };
}

std::expected<std::string, std::error_code> VaultFiles::read_file(const stdfs::path& path) {
  auto failed = [](int err) { return std::unexpected(std::error_code(err, std::system_category())); };
  const int fd = SORVANE_TRY(fs::open_regular_file(path, O_RDONLY));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    ::close(fd);
    return failed(EFBIG);
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      // The file grew while it was read.
      if (out.size() > kMaxFileBytes) {
        ::close(fd);
        secure_wipe(out);
        return failed(EFBIG);
      }
      out.resize(std::min(out.size() * 2, kMaxFileBytes + 1));
    }
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

std::expected<void, fs::IoError> VaultFiles::write_file(const stdfs::path& path, std::string_view bytes) {
  return fs::write_file_atomically(path, bytes);
}

std::error_code VaultFiles::rename(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::system_category());
  return {};
}

std::optional<std::vector<std::string>> VaultFiles::list_names(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  return names;
}

void VaultFiles::remove(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove(path, ec);
}

// ---- The store ---------------------------------------------------------------------

StrongholdSecretStore::StrongholdSecretStore(stdfs::path path, VaultEnv env, Vault vault, KeyBytes key,
                                             bool session_only)
    : path_(std::move(path)),
      env_(std::move(env)),
      vault_(std::move(vault)),
      key_(std::move(key)),
      session_only_(session_only) {}

StrongholdSecretStore::~StrongholdSecretStore() {
  if (vault_) vault_->wipe();
}

// Runs `body` under the mutex. An exception escaping it leaves the state
// in doubt, so the lock counts as damaged from then on.
template <class F>
auto StrongholdSecretStore::locked(F&& body) -> decltype(body()) {
  std::lock_guard lock(mutex_);
  if (lock_damaged_) return std::unexpected(VaultStoreError::io(std::string(kLockDamagedText)));
  if (!is_open()) return std::unexpected(closed_error());
  try {
    return body();
  } catch (...) {
    lock_damaged_ = true;
    throw;
  }
}

bool StrongholdSecretStore::session_only() const {
  std::lock_guard lock(mutex_);
  return session_only_;
}

StrongholdSecretStore::Done StrongholdSecretStore::persist() {
  if (session_only_) {
    changed_ = false;
    return {};
  }
  if (!is_open()) return std::unexpected(closed_error());

  std::string text = write_vault_record(*vault_);
  Nonce nonce{};
  if (!env_.random(nonce)) {
    secure_wipe(text);
    return std::unexpected(VaultStoreError::io(std::string(kRandomFailedText)));
  }
  std::optional<std::string> sealed;
  {
    KeyBytes working = *key_;  // wiped when it leaves this scope
    sealed = seal(working, nonce, text);
  }
  secure_wipe(text);
  if (!sealed) return std::unexpected(VaultStoreError::io(std::string(kSealFailedText)));
  auto written = env_.files->write_file(path_, *sealed);
  if (!written) return std::unexpected(VaultStoreError::io(written.error().text()));
  changed_ = false;
  return {};
}

StrongholdSecretStore::Done StrongholdSecretStore::changed_and_persist() {
  changed_ = true;
  return persist();
}

std::expected<std::optional<TokenPair>, VaultStoreError> StrongholdSecretStore::vault_tokens() {
  return locked([&]() -> std::expected<std::optional<TokenPair>, VaultStoreError> { return vault_->tokens; });
}

StrongholdSecretStore::Done StrongholdSecretStore::vault_store_tokens(const TokenPair& tokens) {
  return locked([&]() -> Done {
    if (!text::is_utf8(tokens.access) || !text::is_utf8(tokens.refresh)) {
      return std::unexpected(VaultStoreError::encoding("令牌文本不是有效的 UTF-8"));
    }
    if (vault_->tokens) {
      secure_wipe(vault_->tokens->access);
      secure_wipe(vault_->tokens->refresh);
    }
    vault_->tokens = tokens;
    return changed_and_persist();
  });
}

StrongholdSecretStore::Done StrongholdSecretStore::vault_clear_tokens() {
  return locked([&]() -> Done {
    if (vault_->tokens) {
      secure_wipe(vault_->tokens->access);
      secure_wipe(vault_->tokens->refresh);
    }
    vault_->tokens.reset();
    return changed_and_persist();
  });
}

std::expected<ids::Uuid, VaultStoreError> StrongholdSecretStore::vault_device_id() {
  return locked([&]() -> std::expected<ids::Uuid, VaultStoreError> {
    if (vault_->device_id) return *vault_->device_id;
    std::array<std::uint8_t, 10> random{};
    if (!env_.random(random)) return std::unexpected(VaultStoreError::io(std::string(kRandomFailedText)));
    const auto ms = std::max<std::int64_t>(unix_ms(env_.now()), 0);
    const auto id = ids::uuid_v7_from(static_cast<std::uint64_t>(ms), random);
    vault_->device_id = id;
    SORVANE_TRY(changed_and_persist());
    return id;
  });
}

namespace {

std::expected<KeyBytes, VaultStoreError> checked_key(std::int32_t version, const SecretBytes& bytes) {
  auto key = KeyBytes::from(bytes);
  if (!key) return std::unexpected(VaultStoreError::io("DEK v" + std::to_string(version) + " 长度非法"));
  return *key;
}

}  // namespace

std::expected<std::optional<KeyBytes>, VaultStoreError> StrongholdSecretStore::vault_dek_for_version(
    const UserId& user, std::int32_t version) {
  return locked([&]() -> std::expected<std::optional<KeyBytes>, VaultStoreError> {
    auto u = vault_->deks_by_user.find(user);
    if (u == vault_->deks_by_user.end()) return std::nullopt;
    auto v = u->second.find(version);
    if (v == u->second.end()) return std::nullopt;
    return std::optional<KeyBytes>(SORVANE_TRY(checked_key(version, v->second)));
  });
}

std::expected<std::optional<VersionedKey>, VaultStoreError> StrongholdSecretStore::vault_latest_dek(
    const UserId& user) {
  return locked([&]() -> std::expected<std::optional<VersionedKey>, VaultStoreError> {
    auto u = vault_->deks_by_user.find(user);
    if (u == vault_->deks_by_user.end() || u->second.empty()) return std::nullopt;
    const auto& [version, bytes] = *u->second.rbegin();
    return std::optional<VersionedKey>(VersionedKey{version, SORVANE_TRY(checked_key(version, bytes))});
  });
}

StrongholdSecretStore::Done StrongholdSecretStore::vault_store_dek(const UserId& user, std::int32_t version,
                                                                   const KeyBytes& key) {
  return locked([&]() -> Done {
    vault_->deks_by_user[user][version] = SecretBytes(key.bytes().begin(), key.bytes().end());
    return changed_and_persist();
  });
}

StrongholdSecretStore::Done StrongholdSecretStore::vault_remove_dek(const UserId& user,
                                                                    std::int32_t version) {
  return locked([&]() -> Done {
    auto u = vault_->deks_by_user.find(user);
    if (u == vault_->deks_by_user.end() || u->second.erase(version) == 0) return {};
    if (u->second.empty()) vault_->deks_by_user.erase(u);
    return changed_and_persist();
  });
}

StrongholdSecretStore::Done StrongholdSecretStore::vault_remove_user_deks(const UserId& user) {
  return locked([&]() -> Done {
    vault_->deks_by_user.erase(user);
    return changed_and_persist();
  });
}

StrongholdSecretStore::Done StrongholdSecretStore::vault_close() {
  // Closing goes on past a damaged lock: wiping the keys matters most here.
  std::lock_guard lock(mutex_);
  if (closed_) return {};
  Done result;
  if (changed_) result = persist();
  if (key_) key_->wipe();
  key_.reset();
  if (vault_) vault_->wipe();
  vault_.reset();
  changed_ = false;
  closed_ = true;
  return result;
}

// ---- Opening -------------------------------------------------------------------------

std::shared_ptr<StrongholdSecretStore> load_vault(const stdfs::path& path, VaultKeyStore& key_store,
                                                  VaultEnv env) {
  fill_env(env);
  auto make = [&](Vault vault, KeyBytes key, bool session_only) {
    return std::shared_ptr<StrongholdSecretStore>(
        new StrongholdSecretStore(path, std::move(env), std::move(vault), std::move(key), session_only));
  };

  // Without the lock (the folder cannot hold the lock file) nothing can be
  // written there either, so there is nothing to order.
  auto lock = fs::FileLock::acquire(lock_path(path));
  fs::remove_stale_temporaries(path);

  // 1. The key; every failure is worth another try.
  std::optional<KeyBytes> key;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto loaded = key_store.load_vault_key();
    if (loaded) {
      key = std::move(*loaded);
      break;
    }
    if (attempt < kAttempts) env.sleep(kRetryPause);
  }
  if (!key) {
    report_vault_recovery("session_only", "key_unavailable", std::nullopt);
    return make(Vault{}, KeyBytes{}, true);
  }

  // 2. The file.
  std::expected<std::string, std::error_code> bytes = std::unexpected(std::error_code());
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    bytes = env.files->read_file(path);
    if (bytes || !is_passing(bytes.error()) || attempt == kAttempts) break;
    env.sleep(kRetryPause);
  }
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) {
    return make(Vault{}, std::move(*key), false);
  }

  // Refused access is no damage: the file is kept as it is, and nothing
  // this run changes may overwrite it.
  if (!bytes && is_passing(bytes.error())) {
    report_vault_recovery("session_only", "unreadable", bytes.error());
    return make(Vault{}, std::move(*key), true);
  }

  // 3-5. Unseal and read.
  std::string_view reason;
  std::optional<std::error_code> error_kind;
  if (!bytes) {
    reason = "unreadable";
    error_kind = bytes.error();
  } else {
    auto text = open(*key, *bytes);
    if (!text) {
      reason = "decrypt_failed";
    } else {
      auto vault = read_vault_record(*text);
      secure_wipe(*text);
      if (vault) return make(std::move(*vault), std::move(*key), false);
      reason = "malformed";
    }
  }

  // 6. Move the damaged file aside.
  const stdfs::path quarantine = path.parent_path() / quarantine_name(path.filename().string(), env.now());
  std::error_code moved;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    moved = env.files->rename(path, quarantine);
    if (!moved || !is_passing(moved) || attempt == kAttempts) break;
    env.sleep(kRetryPause);
  }
  if (moved) {
    report_vault_recovery("quarantine_failed", reason, error_kind ? *error_kind : moved);
    return make(Vault{}, std::move(*key), true);
  }
  prune_quarantine(*env.files, path);
  report_vault_recovery("quarantine", reason, error_kind);
  return make(Vault{}, std::move(*key), false);
}

}  // namespace sorvane::vault

#pragma once
// The user's credential store: small secrets kept by the desktop platform
// for the signed-in user, one per (service, account) entry. Here: an
// in-memory store that tests script, and a file-backed store that keeps
// each secret in a private folder of the user's configuration folder, the
// fallback where the platform's own store (secret_service.hpp) is missing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folders/known_folders.hpp"

namespace sorvane::platform {

// What the platform's store answers when it cannot do what was asked.
struct CredentialError {
  std::string text;
};

// The platform keeps at most this many bytes of secret per entry.
inline constexpr std::size_t kMaxCredentialSecretBytes = 2560;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's secret text, or none when the entry does not exist. A
  // secret that is not UTF-8 text fails, as the platform's store does.
  virtual std::expected<std::optional<std::string>, CredentialError> read_secret(
      std::string_view service, std::string_view account) = 0;

  // Creates the entry or replaces its secret.
  virtual std::expected<void, CredentialError> write_secret(std::string_view service,
                                                            std::string_view account,
                                                            std::string_view secret) = 0;
};

// In memory; tests make it fail on demand.
class MemoryCredentialStore final : public CredentialStore {
 public:
  static constexpr std::size_t kAlways = static_cast<std::size_t>(-1);

  std::expected<std::optional<std::string>, CredentialError> read_secret(std::string_view service,
                                                                         std::string_view account) override;
  std::expected<void, CredentialError> write_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) override;

  // Puts raw bytes in place as the entry's secret (which may be no valid
  // text, as a damaged entry would be); none removes the entry.
  void set_raw(std::string_view service, std::string_view account, std::optional<std::string> bytes);
  std::optional<std::string> raw(std::string_view service, std::string_view account) const;

  // The next `count` reads (or writes) fail with `text`; kAlways makes the
  // failure permanent, 0 ends it.
  void fail_reads(std::size_t count, std::string text = "credential store unavailable");
  void fail_writes(std::size_t count, std::string text = "credential store unavailable");

  std::size_t read_calls() const;
  std::size_t write_calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::size_t read_failures_ = 0;
  std::size_t write_failures_ = 0;
  std::string read_failure_text_;
  std::string write_failure_text_;
  std::size_t read_calls_ = 0;
  std::size_t write_calls_ = 0;
};

// One file per entry: <folder>/<service>/<account>, the folders of mode
// 0700 and the file of mode 0600, replaced atomically. Without a folder
// (the configuration folder could not be resolved) every call fails. The
// secret lies in the clear on disk: only the fallback where no Secret
// Service answers (see secret_service.hpp).
class FileCredentialStore final : public CredentialStore {
 public:
  static constexpr std::string_view kFolderName = "sorvane-credentials";

  explicit FileCredentialStore(std::optional<std::filesystem::path> folder);
  // The store under the user's configuration folder.
  static FileCredentialStore for_user(const KnownFolders& folders);

  std::expected<std::optional<std::string>, CredentialError> read_secret(std::string_view service,
                                                                         std::string_view account) override;
  std::expected<void, CredentialError> write_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) override;

  // Deletes the entry, and its service folder once that is empty. An
  // absent entry is no failure.
  std::expected<void, CredentialError> remove_secret(std::string_view service, std::string_view account);

  const std::optional<std::filesystem::path>& folder() const { return folder_; }

 private:
  std::expected<std::filesystem::path, CredentialError> entry_path(std::string_view service,
                                                                   std::string_view account) const;

  std::optional<std::filesystem::path> folder_;
};

}  // namespace sorvane::platform

#pragma once
// The platform's credential store on this system: the Secret Service of the
// session bus (a keyring daemon), reached through libsecret. Each entry is
// an item of the default collection with the attributes "service" and
// "account" under our own schema.
//
//   auto store = platform::open_user_credential_store(folders);
//   auto secret = store->read_secret(service, account);

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/credentials/credential_store.hpp"
#include "platform/folders/known_folders.hpp"

namespace sorvane::platform {

inline constexpr std::string_view kSecretSchemaName = "com.sorvane.app.Credential";
inline constexpr std::string_view kCredentialsLogTarget = "sorvane_client_lib::platform::credentials";

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  // Opens a session with the Secret Service of the session bus (started by
  // the bus on demand where it can be); fails with the reason when no bus
  // or no service answers. Blocking.
  static std::expected<std::shared_ptr<SecretServiceCredentialStore>, CredentialError> connect();

  ~SecretServiceCredentialStore() override;
  SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
  SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

  // Blocking calls to the service; a locked collection may make it ask
  // the user to unlock it, and a refusal is a failure.
  std::expected<std::optional<std::string>, CredentialError> read_secret(std::string_view service,
                                                                         std::string_view account) override;
  std::expected<void, CredentialError> write_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) override;

 private:
  struct Impl;
  explicit SecretServiceCredentialStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A store that takes over the entries an older run left in the fallback
// files: an entry missing from `store` but present in `legacy` is written
// to `store` and then deleted from disk. Entries `store` holds win.
class LegacyFileMigration final : public CredentialStore {
 public:
  LegacyFileMigration(std::shared_ptr<CredentialStore> store, FileCredentialStore legacy);

  std::expected<std::optional<std::string>, CredentialError> read_secret(std::string_view service,
                                                                         std::string_view account) override;
  std::expected<void, CredentialError> write_secret(std::string_view service, std::string_view account,
                                                    std::string_view secret) override;

 private:
  std::shared_ptr<CredentialStore> store_;
  FileCredentialStore legacy_;
};

using SecretServiceConnect = std::function<std::expected<std::shared_ptr<CredentialStore>, CredentialError>()>;

// The user's credential store: the Secret Service when one answers (taking
// over what the fallback files hold), else the 0600 files under the user's
// configuration folder, with a warning saying so. `connect` stands in for
// the session bus in tests.
std::shared_ptr<CredentialStore> open_user_credential_store(const KnownFolders& folders,
                                                            const SecretServiceConnect& connect = {});

}  // namespace sorvane::platform

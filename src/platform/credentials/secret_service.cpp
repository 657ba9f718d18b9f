#include "platform/credentials/secret_service.hpp"
#include "kernel/result/try.hpp"

#include <libsecret/secret.h>

#include <string>
#include <utility>

#include "kernel/logging/log.hpp"
#include "kernel/text/utf8.hpp"
#include "platform/credentials/entry_rules.hpp"

namespace sorvane::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      kSecretSchemaName.data(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &value;
}

// The GError's text, freed.
CredentialError take_error(GError* error, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return {std::move(text)};
}

struct Attributes {
  Attributes(std::string_view service, std::string_view account)
      : service_(service),
        account_(account),
        table(secret_attributes_build(schema(), "service", service_.c_str(), "account", account_.c_str(), nullptr)) {}
  ~Attributes() {
    if (table != nullptr) g_hash_table_unref(table);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  std::string service_, account_;
  GHashTable* table;
};

}  // namespace

struct SecretServiceCredentialStore::Impl {
  explicit Impl(SecretService* s) : service(s) {}
  ~Impl() { g_object_unref(service); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  SecretService* service;
};

SecretServiceCredentialStore::SecretServiceCredentialStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::expected<std::shared_ptr<SecretServiceCredentialStore>, CredentialError> SecretServiceCredentialStore::connect() {
  GError* error = nullptr;
  // Opening the session makes the service answer, so a bus without one
  // fails here and not at the first secret.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return std::unexpected(take_error(error, "no Secret Service"));
  return std::shared_ptr<SecretServiceCredentialStore>(
      new SecretServiceCredentialStore(std::make_unique<Impl>(service)));
}

std::expected<std::optional<std::string>, CredentialError> SecretServiceCredentialStore::read_secret(
    std::string_view service, std::string_view account) {
  if (auto e = detail::check_attributes(service, account)) return std::unexpected(*e);
  Attributes attributes(service, account);
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_sync(impl_->service, schema(), attributes.table, nullptr, &error);
  if (error != nullptr) return std::unexpected(take_error(error, "cannot read credential entry"));
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> secret;
  if (length <= kMaxCredentialSecretBytes) secret.emplace(bytes, length);
  secret_value_unref(value);  // libsecret wipes its copy
  if (!secret) return std::unexpected(detail::too_long());
  if (!text::is_utf8(*secret)) return std::unexpected(detail::not_text());
  return secret;
}

std::expected<void, CredentialError> SecretServiceCredentialStore::write_secret(std::string_view service,
                                                                               std::string_view account,
                                                                               std::string_view secret) {
  if (auto e = detail::check_attributes(service, account)) return std::unexpected(*e);
  if (secret.size() > kMaxCredentialSecretBytes) return std::unexpected(detail::too_long());
  Attributes attributes(service, account);
  const std::string label = std::string(service) + " " + std::string(account);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_service_store_sync(impl_->service, schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!stored) return std::unexpected(take_error(error, "cannot write credential entry"));
  return {};
}

// ---- Taking over the fallback files ---------------------------------------------

LegacyFileMigration::LegacyFileMigration(std::shared_ptr<CredentialStore> store, FileCredentialStore legacy)
    : store_(std::move(store)), legacy_(std::move(legacy)) {}

std::expected<std::optional<std::string>, CredentialError> LegacyFileMigration::read_secret(
    std::string_view service, std::string_view account) {
  auto secret = store_->read_secret(service, account);
  if (!secret || *secret) return secret;
  // A file that cannot be read is left where it is; the entry counts as
  // missing, as it would without the file.
  auto old = legacy_.read_secret(service, account);
  if (!old || !*old) return secret;
  SORVANE_TRY(store_->write_secret(service, account, **old));
  if (auto removed = legacy_.remove_secret(service, account); !removed) {
    SLOG_WARN(kCredentialsLogTarget, "旧凭据文件已迁入 Secret Service，但未能删除",
              {"error", removed.error().text});
  }
  return old;
}

std::expected<void, CredentialError> LegacyFileMigration::write_secret(std::string_view service,
                                                                      std::string_view account,
                                                                      std::string_view secret) {
  return store_->write_secret(service, account, secret);
}

std::shared_ptr<CredentialStore> open_user_credential_store(const KnownFolders& folders,
                                                            const SecretServiceConnect& connect) {
  std::expected<std::shared_ptr<CredentialStore>, CredentialError> connected = std::unexpected(CredentialError{});
  if (connect) {
    connected = connect();
  } else if (auto service = SecretServiceCredentialStore::connect()) {
    connected = std::move(*service);
  } else {
    connected = std::unexpected(std::move(service.error()));
  }
  auto files = FileCredentialStore::for_user(folders);
  if (connected) return std::make_shared<LegacyFileMigration>(std::move(*connected), std::move(files));
  SLOG_WARN(kCredentialsLogTarget, "没有可用的 Secret Service，凭据改存于仅本用户可读的本机文件",
            {"reason", connected.error().text});
  return std::make_shared<FileCredentialStore>(std::move(files));
}

}  // namespace sorvane::platform

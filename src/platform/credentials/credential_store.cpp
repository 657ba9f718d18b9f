#include "platform/credentials/credential_store.hpp"
#include "kernel/fs/atomic_write.hpp"
#include "kernel/fs/regular_file.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/utf8.hpp"
#include "platform/credentials/entry_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace sorvane::platform {
namespace {

using detail::check_attributes;
using detail::not_text;
using detail::too_long;

CredentialError from_errno(int err, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += std::error_code(err, std::system_category()).message();
  return {std::move(text)};
}

// A name that is one plain path component, so an entry can never point
// outside the store's folder.
bool is_plain_component(std::string_view s) {
  return !s.empty() && s.size() <= 255 && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

}  // namespace

// ---- In memory ---------------------------------------------------------------

std::expected<std::optional<std::string>, CredentialError> MemoryCredentialStore::read_secret(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++read_calls_;
  if (auto e = check_attributes(service, account)) return std::unexpected(*e);
  if (read_failures_ > 0) {
    if (read_failures_ != kAlways) --read_failures_;
    return std::unexpected(CredentialError{read_failure_text_});
  }
  auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::optional<std::string>();
  if (!text::is_utf8(it->second)) return std::unexpected(not_text());
  return std::optional<std::string>(it->second);
}

std::expected<void, CredentialError> MemoryCredentialStore::write_secret(std::string_view service,
                                                                         std::string_view account,
                                                                         std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++write_calls_;
  if (auto e = check_attributes(service, account)) return std::unexpected(*e);
  if (secret.size() > kMaxCredentialSecretBytes) return std::unexpected(too_long());
  if (write_failures_ > 0) {
    if (write_failures_ != kAlways) --write_failures_;
    return std::unexpected(CredentialError{write_failure_text_});
  }
  entries_[Key(service, account)] = std::string(secret);
  return {};
}

void MemoryCredentialStore::set_raw(std::string_view service, std::string_view account,
                                    std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  if (bytes) {
    entries_[Key(service, account)] = std::move(*bytes);
  } else {
    entries_.erase(Key(service, account));
  }
}

std::optional<std::string> MemoryCredentialStore::raw(std::string_view service,
                                                      std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::fail_reads(std::size_t count, std::string text) {
  std::lock_guard lock(mutex_);
  read_failures_ = count;
  read_failure_text_ = std::move(text);
}

void MemoryCredentialStore::fail_writes(std::size_t count, std::string text) {
  std::lock_guard lock(mutex_);
  write_failures_ = count;
  write_failure_text_ = std::move(text);
}

std::size_t MemoryCredentialStore::read_calls() const {
  std::lock_guard lock(mutex_);
  return read_calls_;
}

std::size_t MemoryCredentialStore::write_calls() const {
  std::lock_guard lock(mutex_);
  return write_calls_;
}

// ---- In files ------------------------------------------------------------------

FileCredentialStore::FileCredentialStore(std::optional<std::filesystem::path> folder)
    : folder_(std::move(folder)) {}

FileCredentialStore FileCredentialStore::for_user(const KnownFolders& folders) {
  if (!folders.user_config) return FileCredentialStore(std::nullopt);
  return FileCredentialStore(*folders.user_config / kFolderName);
}

std::expected<std::filesystem::path, CredentialError> FileCredentialStore::entry_path(
    std::string_view service, std::string_view account) const {
  if (auto e = check_attributes(service, account)) return std::unexpected(*e);
  if (!is_plain_component(service))
    return std::unexpected(CredentialError{"invalid credential attribute: service"});
  if (!is_plain_component(account))
    return std::unexpected(CredentialError{"invalid credential attribute: account"});
  if (!folder_) return std::unexpected(CredentialError{"no credential storage available"});
  return *folder_ / std::string(service) / std::string(account);
}

std::expected<std::optional<std::string>, CredentialError> FileCredentialStore::read_secret(
    std::string_view service, std::string_view account) {
  const std::filesystem::path path = SORVANE_TRY(entry_path(service, account));

  // A write killed part-way may have left the secret in a temporary file.
  fs::remove_stale_temporaries(path);
  auto opened = fs::open_regular_file(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(CredentialError{"cannot open credential entry: " + opened.error().message()});
  }
  const int fd = *opened;
  // One byte past the limit tells an over-long entry from a full one.
  std::string secret(kMaxCredentialSecretBytes + 1, '\0');
  std::size_t done = 0;
  while (done < secret.size()) {
    ssize_t n = ::read(fd, secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(from_errno(err, "cannot read credential entry"));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > kMaxCredentialSecretBytes) return std::unexpected(too_long());
  secret.resize(done);
  if (!text::is_utf8(secret)) return std::unexpected(not_text());
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, CredentialError> FileCredentialStore::write_secret(std::string_view service,
                                                                       std::string_view account,
                                                                       std::string_view secret) {
  const std::filesystem::path path = SORVANE_TRY(entry_path(service, account));
  if (secret.size() > kMaxCredentialSecretBytes) return std::unexpected(too_long());

  for (const auto& dir : {*folder_, path.parent_path()}) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(from_errno(errno, "cannot create credential folder"));
    }
  }

  // A private sibling, flushed, then moved over the entry: a reader sees the
  // old secret or the new one, and nobody else can read either.
  if (auto written = fs::write_file_atomically(path, secret); !written) {
    return std::unexpected(CredentialError{"cannot write credential entry: " + written.error().text()});
  }
  return {};
}

std::expected<void, CredentialError> FileCredentialStore::remove_secret(std::string_view service,
                                                                        std::string_view account) {
  const std::filesystem::path path = SORVANE_TRY(entry_path(service, account));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(from_errno(errno, "cannot remove credential entry"));
  }
  // Only when empty; a failure leaves a private folder behind, nothing more.
  ::rmdir(path.parent_path().c_str());
  return {};
}

}  // namespace sorvane::platform

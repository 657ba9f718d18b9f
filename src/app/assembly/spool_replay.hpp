#pragma once
// The focus spool at sign-in: the data keys of the frames that wait in it
// are made available first, then every frame is opened and turned back into
// a focus segment for the poll loop to save. Frames whose key is not here yet
// stay in the spool for a later sign-in; frames that can never be read are
// dropped. Nothing here fails the assembly: without a spool the session
// records without it.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/pieces.hpp"
#include "feature/focus/encryption_adapter/field_cipher.hpp"
#include "kernel/async/blocking.hpp"

namespace sorvane::encryption {
class KeyManager;
}
namespace sorvane::focus {
class EncryptionAdapter;
}

namespace sorvane::assembly {

inline constexpr std::string_view kSpoolTarget = "sorvane_client_lib::feature::focus::tracker::spool";
inline constexpr std::string_view kAdapterTarget = "sorvane_client_lib::feature::focus::encryption_adapter";

// "SVSPOOL1" and the user's 16 bytes.
std::array<std::uint8_t, kSpoolHeaderSize> spool_header(const ids::Uuid& user);

// Standard Base64 of the ciphertext and the nonce; none when either is not.
std::optional<focus::EncryptedPayload> decode_sealed_field_b64(const SpooledTitle& title);

// Whether the key of `version` is in memory now, fetching it (vault, then
// the service) when a token is there.
boost::asio::awaitable<bool> ensure_spool_dek(encryption::KeyManager& keys, std::int32_t version,
                                              const std::optional<std::string>& access_token);

boost::asio::awaitable<void> prefetch_waiting_deks(std::shared_ptr<FocusTrackerPiece> tracker, encryption::KeyManager& keys,
                                                   const std::filesystem::path& path, const ids::Uuid& user,
                                                   const std::optional<std::string>& access_token,
                                                   async::BlockingPool blocking);

// The replay of the piece (its own whole replay when it has one).
boost::asio::awaitable<std::optional<SpoolReplay>> replay_focus_spool(std::shared_ptr<FocusTrackerPiece> tracker,
                                                                      std::shared_ptr<focus::EncryptionAdapter> adapter,
                                                                      const std::filesystem::path& path,
                                                                      async::BlockingPool blocking);

// The replay through the piece's single steps: claim, load, decode, open,
// convert, finish.
boost::asio::awaitable<std::optional<SpoolReplay>> replay_spool_by_steps(std::shared_ptr<FocusTrackerPiece> tracker,
                                                                      std::shared_ptr<focus::EncryptionAdapter> adapter,
                                                                      const std::filesystem::path& path,
                                                                      async::BlockingPool blocking);

}  // namespace sorvane::assembly

#pragma once
// The process's one token session: the signed-in TokenPair, the session
// generation, the server clock offset, the renewal back-off and a renewed
// pair still waiting for the vault.
//
// A command's access token (fresh, or renewed on the way; any number of
// callers share one renewal); a TokenError's display() is its page text:
//   auto token = co_await token::ensure_access_token(session);
//   if (!token) co_return std::unexpected(feature_error(token.error()));
//   auto reply = co_await transport::unary_call<M>(transport, request, *token);
//
// A sign-in's tokens (raises the auth epoch, writes the vault, then installs
// the pair; a vault failure ends the session as a forced sign-out):
//   auto epoch = co_await token::commit_session_tokens(
//       session, token::TokenPair{reply.access_token, reply.refresh_token});
//
// The generation rises whenever the pair is set or cleared, never on a
// renewal. Work bound to a session keeps the generation it started with and
// writes nothing when it finds another.
//
// Lock order: commit_lock or refresh_gate, then session_write_lock, then at
// most one of the short locks (pair, hook, back-off, pending write); no short
// lock is held across a wait. Vault writes (they flush to the device) run on
// the blocking pool under session_write_lock alone.

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/async/clock.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/stronghold_store/vault_record.hpp"
#include "kernel/token/auth_session_hooks.hpp"
#include "kernel/token/short_lock.hpp"
#include "kernel/token/token_error.hpp"

// Kept out of this header: the transport's and the vault's own (callers that
// need them include them), and the JSON codec behind the suspension.
namespace sorvane::transport {
class HttpAuthTransport;
struct AccountSuspension;
}  // namespace sorvane::transport
namespace sorvane::vault {
class StrongholdSecretStore;
struct VaultStoreError;
}  // namespace sorvane::vault

namespace sorvane::token {

struct EndedSession;

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::kernel::token";

// The largest server clock offset believed, either way: one day.
inline constexpr std::int64_t kMaxClockOffsetSecs = 86400;

using transport::AccountSuspension;
using vault::TokenPair;

// Called when the session ends without the user asking: the service refused
// the refresh token, or a sign-in's tokens could not be stored. Must not
// call set_session_end_hook.
using SessionEndHook = std::function<void(std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension)>;

struct RefreshBackoff {
  std::optional<async::Clock::Instant> next_allowed;  // none: not backing off
  std::uint64_t generation = 0;                       // the session the failures belong to
  std::uint32_t failures = 0;
};

struct PendingVaultWrite {
  std::optional<async::Clock::Instant> retry_at;  // none: nothing pending
  std::uint64_t generation = 0;
  std::uint32_t failures = 0;
};

// A pair and the generation it belongs to, read together.
struct SessionTokens {
  std::optional<TokenPair> pair;
  std::uint64_t generation = 0;
};

struct RefreshTokenWithGeneration {
  std::optional<std::string> refresh;
  std::uint64_t generation = 0;
};

// Time and chance. Empty members take the machine's clocks and a per-thread
// generator.
struct TokenSessionEnv {
  // now() for back-offs and retries, wall_now() for token expiry.
  std::shared_ptr<async::Clock> clock;
  // Uniform 64-bit draws for the back-off delays.
  std::function<std::uint64_t()> random;
};

class TokenSession {
 public:
  // `blocking` takes the vault writes.
  TokenSession(std::shared_ptr<const transport::HttpAuthTransport> transport,
               std::shared_ptr<vault::StrongholdSecretStore> vault, std::shared_ptr<AuthSessionHooks> hooks,
               async::BlockingPool blocking, TokenSessionEnv env = {});
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;

  // Replaces the previous hook.
  void set_session_end_hook(SessionEndHook hook);

  // Takes the vault's pair (or its absence) into memory; the generation rises
  // only when that changes something. A vault failure changes nothing.
  std::expected<void, TokenError> restore_session_from_vault();

  // Stores the pair (none: signed out) and raises the generation, also when
  // the pair is the same.
  void set_token_pair(std::optional<TokenPair> pair);

  SessionTokens current_token_pair();
  std::optional<TokenPair> peek_token_pair();
  std::optional<std::string> current_access_token();
  std::optional<std::string> current_refresh_token();
  RefreshTokenWithGeneration refresh_token_with_generation();
  // The "sub" of the access token; none when signed out or unreadable.
  std::optional<std::string> current_user_id();

  // Whether renewals of this generation are held back right now.
  bool is_refresh_backing_off(std::uint64_t generation);

  std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
  // Server clock minus local clock, seconds.
  std::int64_t clock_offset_secs() const noexcept { return clock_offset_secs_.load(std::memory_order_relaxed); }

  // Copies of the bookkeeping, for diagnostics and tests.
  RefreshBackoff refresh_backoff();
  PendingVaultWrite pending_vault_write();

  // Held across a renewal (single flight); callers that force a renewal take
  // it before calling refresh_access_token.
  async::Mutex& refresh_gate() noexcept { return refresh_gate_; }
  // Held through a sign-in commit, the start-up sign-in and a sign-out.
  async::Mutex& commit_lock() noexcept { return commit_lock_; }
  // Held while the pair is written to memory and to the vault.
  async::Mutex& session_write_lock() noexcept { return session_write_lock_; }

  const std::shared_ptr<AuthSessionHooks>& hooks() const noexcept { return hooks_; }
  // Where the session's vault writes run; the sign-in flows use it for
  // their own vault and file work.
  const async::BlockingPool& blocking() const noexcept { return blocking_; }

 private:
  friend boost::asio::awaitable<std::expected<std::string, TokenError>> refresh_access_token(
      std::shared_ptr<TokenSession> session, std::string refresh_token, std::uint64_t generation);
  friend boost::asio::awaitable<std::expected<void, TokenError>> discard_invalid_session(
      std::shared_ptr<TokenSession> session, std::uint64_t generation, std::optional<AccountSuspension> suspension);
  friend boost::asio::awaitable<std::expected<std::uint64_t, TokenError>> commit_session_tokens(
      std::shared_ptr<TokenSession> session, TokenPair pair);
  friend boost::asio::awaitable<std::expected<std::string, TokenError>> ensure_access_token(
      std::shared_ptr<TokenSession> session);
  friend boost::asio::awaitable<void> retry_pending_vault_write(std::shared_ptr<TokenSession> session);
  friend boost::asio::awaitable<std::expected<EndedSession, TokenError>> end_session(
      std::shared_ptr<TokenSession> session, std::uint64_t expected_generation);

  // Wall time in whole seconds since 1970 (0 before it) plus the offset.
  std::int64_t server_now_secs() const;
  // Takes the offset from a just-installed access token's "iat", if any.
  void take_clock_offset_from(std::string_view access_token);
  std::chrono::milliseconds backoff_delay(std::uint32_t failures) const;
  // Counts a failed renewal of `generation` and returns the delay chosen.
  std::chrono::milliseconds record_refresh_failure(std::uint64_t generation);
  void call_session_end_hook(std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension);
  // Stores the pair in the vault (none: clears it) on the blocking pool.
  // The caller holds session_write_lock and no short lock.
  boost::asio::awaitable<std::expected<void, vault::VaultStoreError>> write_vault_tokens(
      std::optional<TokenPair> pair);

  const std::shared_ptr<const transport::HttpAuthTransport> transport_;
  const std::shared_ptr<vault::StrongholdSecretStore> vault_;
  const std::shared_ptr<AuthSessionHooks> hooks_;
  const async::BlockingPool blocking_;
  const std::shared_ptr<async::Clock> clock_;
  const std::function<std::uint64_t()> random_;

  detail::ShortLock<std::optional<TokenPair>> pair_;
  // Changed only under the pair lock.
  std::atomic<std::uint64_t> generation_{0};
  detail::ShortLock<std::shared_ptr<const SessionEndHook>> hook_;
  detail::ShortLock<RefreshBackoff> backoff_;
  detail::ShortLock<PendingVaultWrite> pending_;
  std::atomic<std::int64_t> clock_offset_secs_{0};

  async::Mutex refresh_gate_;
  async::Mutex commit_lock_;
  async::Mutex session_write_lock_;
};

std::shared_ptr<TokenSession> new_token_session(std::shared_ptr<const transport::HttpAuthTransport> transport,
                                                std::shared_ptr<vault::StrongholdSecretStore> vault,
                                                std::shared_ptr<AuthSessionHooks> hooks, async::BlockingPool blocking,
                                                TokenSessionEnv env = {});

// The access token of the signed-in session for one call: the cached one
// while at least a fifth of its lifetime remains, else renewed. While
// renewals fail or are held back, a token with more than 30 s left is still
// handed out. Retries a vault write of renewed tokens that failed earlier.
boost::asio::awaitable<std::expected<std::string, TokenError>> ensure_access_token(
    std::shared_ptr<TokenSession> session);

// Renews the pair through AuthService/Refresh. The caller holds
// refresh_gate() and has checked is_refresh_backing_off(generation);
// `refresh_token` and `generation` are those current_token_pair() gave it.
// A refused refresh token ends the session (LoggedOut); other failures set
// the back-off (Transport).
boost::asio::awaitable<std::expected<std::string, TokenError>> refresh_access_token(
    std::shared_ptr<TokenSession> session, std::string refresh_token, std::uint64_t generation);

// Ends the session of `generation` as a forced sign-out: raises the auth
// epoch, clears the vault and memory, tells the session-end hook. A newer
// session is left alone (SessionChanged).
boost::asio::awaitable<std::expected<void, TokenError>> discard_invalid_session(
    std::shared_ptr<TokenSession> session, std::uint64_t generation, std::optional<AccountSuspension> suspension);

// Writes a renewed pair whose vault write failed, once its retry is due;
// the first step of ensure_access_token.
boost::asio::awaitable<void> retry_pending_vault_write(std::shared_ptr<TokenSession> session);

// Makes a sign-in's pair the session's pair and returns the new auth epoch.
boost::asio::awaitable<std::expected<std::uint64_t, TokenError>> commit_session_tokens(
    std::shared_ptr<TokenSession> session, TokenPair pair);

// Whether a token keeps at least a fifth of its lifetime at `server_now`
// (both claims needed), and whether more than 30 s of it remain.
bool is_fresh(std::string_view access_token, std::int64_t server_now);
bool is_still_valid(std::string_view access_token, std::int64_t server_now);

}  // namespace sorvane::token

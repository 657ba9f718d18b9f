#include "kernel/token/token_session.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "kernel/async/fast_random.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/backoff.hpp"
#include "kernel/token/claims.hpp"
#include "kernel/transport/error_details.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::token {

namespace {

std::int64_t unix_seconds(async::Clock::WallTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// The token rules compute in 64 bits that wrap, as the service's own
// arithmetic does.
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

}  // namespace

bool is_fresh(std::string_view access_token, std::int64_t server_now) {
  const auto exp = token_expiry(access_token);
  const auto iat = token_issued_at(access_token);
  if (!exp || !iat) return false;
  const std::int64_t lifetime = std::max<std::int64_t>(wrap_sub(*exp, *iat), 1);
  return wrap_mul(5, wrap_sub(*exp, server_now)) >= lifetime;
}

bool is_still_valid(std::string_view access_token, std::int64_t server_now) {
  const auto exp = token_expiry(access_token);
  return exp && wrap_sub(*exp, server_now) > 30;
}

TokenSession::TokenSession(std::shared_ptr<const transport::HttpAuthTransport> transport,
                           std::shared_ptr<vault::StrongholdSecretStore> vault,
                           std::shared_ptr<AuthSessionHooks> hooks, async::BlockingPool blocking, TokenSessionEnv env)
    : transport_(std::move(transport)),
      vault_(std::move(vault)),
      hooks_(std::move(hooks)),
      blocking_(std::move(blocking)),
      clock_(env.clock ? std::move(env.clock) : std::make_shared<async::SystemClock>()),
      random_(env.random ? std::move(env.random) : std::function<std::uint64_t()>(async::fast_random)) {}

std::shared_ptr<TokenSession> new_token_session(std::shared_ptr<const transport::HttpAuthTransport> transport,
                                                std::shared_ptr<vault::StrongholdSecretStore> vault,
                                                std::shared_ptr<AuthSessionHooks> hooks, async::BlockingPool blocking,
                                                TokenSessionEnv env) {
  return std::make_shared<TokenSession>(std::move(transport), std::move(vault), std::move(hooks), std::move(blocking),
                                        std::move(env));
}

void TokenSession::set_session_end_hook(SessionEndHook hook) {
  auto shared = std::make_shared<const SessionEndHook>(std::move(hook));
  // The previous hook is released outside the lock.
  hook_.with([&](std::shared_ptr<const SessionEndHook>& slot) { slot.swap(shared); });
}

std::expected<void, TokenError> TokenSession::restore_session_from_vault() {
  auto stored = vault_->vault_tokens();
  if (!stored) return std::unexpected(TokenError::transport(stored.error().display()));
  pair_.with([&](std::optional<TokenPair>& pair) {
    if (pair == *stored) return;
    pair = std::move(*stored);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  });
  return {};
}

void TokenSession::set_token_pair(std::optional<TokenPair> pair) {
  pair_.with([&](std::optional<TokenPair>& current) {
    current.swap(pair);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  });
  // `pair` now holds the old texts, released here.
}

SessionTokens TokenSession::current_token_pair() {
  return pair_.with([&](const std::optional<TokenPair>& pair) {
    return SessionTokens{pair, generation_.load(std::memory_order_acquire)};
  });
}

std::optional<TokenPair> TokenSession::peek_token_pair() {
  return pair_.with([](const std::optional<TokenPair>& pair) { return pair; });
}

std::optional<std::string> TokenSession::current_access_token() {
  return pair_.with([](const std::optional<TokenPair>& pair) {
    return pair ? std::optional<std::string>(pair->access) : std::nullopt;
  });
}

std::optional<std::string> TokenSession::current_refresh_token() {
  return pair_.with([](const std::optional<TokenPair>& pair) {
    return pair ? std::optional<std::string>(pair->refresh) : std::nullopt;
  });
}

RefreshTokenWithGeneration TokenSession::refresh_token_with_generation() {
  return pair_.with([&](const std::optional<TokenPair>& pair) {
    return RefreshTokenWithGeneration{pair ? std::optional<std::string>(pair->refresh) : std::nullopt,
                                      generation_.load(std::memory_order_acquire)};
  });
}

std::optional<std::string> TokenSession::current_user_id() {
  return pair_.with([](const std::optional<TokenPair>& pair) -> std::optional<std::string> {
    if (!pair) return std::nullopt;
    return token_subject(pair->access);
  });
}

bool TokenSession::is_refresh_backing_off(std::uint64_t generation) {
  return backoff_.with([&](const RefreshBackoff& b) {
    const auto now = clock_->now();
    return b.generation == generation && b.next_allowed && now < *b.next_allowed;
  });
}

RefreshBackoff TokenSession::refresh_backoff() {
  return backoff_.with([](const RefreshBackoff& b) { return b; });
}

PendingVaultWrite TokenSession::pending_vault_write() {
  return pending_.with([](const PendingVaultWrite& p) { return p; });
}

std::int64_t TokenSession::server_now_secs() const {
  const std::int64_t local = unix_seconds(clock_->wall_now());
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(local) +
                                    static_cast<std::uint64_t>(clock_offset_secs()));
}

void TokenSession::take_clock_offset_from(std::string_view access_token) {
  const auto iat = token_issued_at(access_token);
  if (!iat) return;
  // Exact difference, then clamped: a wild "iat" must not wrap around.
  const std::int64_t now = unix_seconds(clock_->wall_now());
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(*iat, now, &offset)) {
    offset = *iat < 0 ? -kMaxClockOffsetSecs : kMaxClockOffsetSecs;
  }
  offset = std::clamp(offset, -kMaxClockOffsetSecs, kMaxClockOffsetSecs);
  clock_offset_secs_.store(offset, std::memory_order_relaxed);
}

std::chrono::milliseconds TokenSession::backoff_delay(std::uint32_t failures) const {
  return refresh_backoff_delay(failures, random_());
}

std::chrono::milliseconds TokenSession::record_refresh_failure(std::uint64_t generation) {
  return backoff_.with([&](RefreshBackoff& b) {
    if (b.generation == generation) {
      if (b.failures != std::numeric_limits<std::uint32_t>::max()) ++b.failures;
    } else {
      b.generation = generation;
      b.failures = 1;
    }
    const auto delay = backoff_delay(b.failures);
    b.next_allowed = async::saturating_add(clock_->now(), delay);
    return delay;
  });
}

boost::asio::awaitable<std::expected<void, vault::VaultStoreError>> TokenSession::write_vault_tokens(
    std::optional<TokenPair> pair) {
  // Everything the write needs is owned by the closure: a task that stops
  // waiting must not leave the write with references into its frame.
  co_return co_await async::run_blocking(blocking_, [vault = vault_, pair = std::move(pair)] {
    return pair ? vault->vault_store_tokens(*pair) : vault->vault_clear_tokens();
  });
}

void TokenSession::call_session_end_hook(std::uint64_t auth_epoch, std::optional<AccountSuspension> suspension) {
  hook_.with([&](const std::shared_ptr<const SessionEndHook>& hook) {
    if (hook && *hook) (*hook)(auth_epoch, std::move(suspension));
  });
}

}  // namespace sorvane::token

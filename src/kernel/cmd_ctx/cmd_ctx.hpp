#pragma once
// The command context of the signed-in session and the step by which a
// command reaches it.
//
//   auto ctx = SORVANE_CO_TRY(co_await cmd_ctx::acquire_cmd_ctx(slot, "friend"));
//   auto token = co_await token::ensure_access_token(ctx->tokens);   // while holding it
//   auto transport = ctx->transport;                                 // clone what the call needs
//   ctx.release();                                                   // before going to the network

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/async/rwlock.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::token {
// The process's token session; defined by the token module.
class TokenSession;
}  // namespace sorvane::token

namespace sorvane::cmd_ctx {

// What a command body works with.
struct CmdContextGeneric {
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  std::shared_ptr<token::TokenSession> tokens;
  std::string user_id;
  // The session generation the context was built for.
  std::uint64_t session_generation = 0;
};

namespace detail {
struct CmdContextState {
  async::RwLock lock;
  std::optional<CmdContextGeneric> value;
};
}  // namespace detail

class CmdContextSlot;
class CmdContextGuard;

boost::asio::awaitable<std::expected<CmdContextGuard, CmdError>> acquire_cmd_ctx(const CmdContextSlot& slot,
                                                                                 std::string_view feature);

// Read access to a present context; released when destroyed or release()d.
class [[nodiscard]] CmdContextGuard {
 public:
  const CmdContextGeneric& operator*() const noexcept { return *state_->value; }
  const CmdContextGeneric* operator->() const noexcept { return &*state_->value; }
  void release() {
    guard_.unlock();
    state_.reset();
  }

 private:
  friend boost::asio::awaitable<std::expected<CmdContextGuard, CmdError>> acquire_cmd_ctx(const CmdContextSlot&,
                                                                                          std::string_view);
  CmdContextGuard(std::shared_ptr<detail::CmdContextState> state, async::ReadGuard guard)
      : state_(std::move(state)), guard_(std::move(guard)) {}

  std::shared_ptr<detail::CmdContextState> state_;
  async::ReadGuard guard_;
};

// Shared handle to the session's context: empty until post-login assembly
// publishes one, emptied again by the teardown. Copies address the same slot.
class CmdContextSlot {
 public:
  CmdContextSlot() : state_(std::make_shared<detail::CmdContextState>()) {}

  // Both wait for write access, so every outstanding guard is dropped first.
  boost::asio::awaitable<void> publish(CmdContextGeneric context) const;
  boost::asio::awaitable<void> clear() const;

 private:
  friend boost::asio::awaitable<std::expected<CmdContextGuard, CmdError>> acquire_cmd_ctx(const CmdContextSlot&,
                                                                                          std::string_view);
  std::shared_ptr<detail::CmdContextState> state_;
};

// Waits for read access (in arrival order, behind a waiting writer); the
// guard when a context is present, else "not_ready" for the feature.
boost::asio::awaitable<std::expected<CmdContextGuard, CmdError>> acquire_cmd_ctx(const CmdContextSlot& slot,
                                                                                 std::string_view feature);

}  // namespace sorvane::cmd_ctx

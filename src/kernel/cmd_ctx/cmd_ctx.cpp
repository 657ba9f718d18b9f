#include "kernel/cmd_ctx/cmd_ctx.hpp"

#include <utility>

namespace sorvane::cmd_ctx {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> replace(std::shared_ptr<detail::CmdContextState> state, std::optional<CmdContextGeneric> next) {
  {
    auto guard = co_await state->lock.write();
    std::swap(state->value, next);
  }
  // The previous context is released outside the lock.
}

}  // namespace

asio::awaitable<void> CmdContextSlot::publish(CmdContextGeneric context) const {
  return replace(state_, std::move(context));
}

asio::awaitable<void> CmdContextSlot::clear() const { return replace(state_, std::nullopt); }

asio::awaitable<std::expected<CmdContextGuard, CmdError>> acquire_cmd_ctx(const CmdContextSlot& slot,
                                                                          std::string_view feature) {
  std::shared_ptr<detail::CmdContextState> state = slot.state_;
  async::ReadGuard guard = co_await state->lock.read();
  if (!state->value) {
    guard.unlock();
    co_return std::unexpected(cmd_error_not_ready(feature));
  }
  co_return CmdContextGuard(std::move(state), std::move(guard));
}

}  // namespace sorvane::cmd_ctx

#include "feature/notification/assembly_piece.hpp"

#include <mutex>

#include "feature/notification/control.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notification {

namespace asio = boost::asio;

namespace {

class NotificationAssembly final : public assembly::NotificationPiece {
 public:
  bool wired() const override { return true; }

  asio::awaitable<void> publish_context(std::shared_ptr<const assembly::SessionContext> session, assembly::TokenSource,
                                        async::CancellationToken) override {
    // A refusal means the session moved on; the assembly learns that itself.
    (void)co_await publish_notification_context(
        session->lease, {session->auth.transport, token_session_source(session->auth.tokens), nullptr});
  }

  asio::awaitable<std::expected<void, cmd_ctx::CmdError>> start_user_stream(platform::Shell& app) override {
    auto slot = app.states().try_get<NotifCmdContextSlot>();
    auto ctx_slot = app.states().try_get<UserSseSlot>();
    if (!slot || !ctx_slot) co_return std::unexpected(notif_cmd_error_not_ready());
    {
      std::lock_guard lock(mutex_);
      stream_slot_ = ctx_slot;
    }
    co_return co_await notification::start_user_stream(app, *slot, *ctx_slot);
  }

  asio::awaitable<std::optional<async::WatchReceiver<bool>>> connection_state() override {
    // The slot the stream was started in, the step before this one.
    std::shared_ptr<UserSseSlot> slot;
    {
      std::lock_guard lock(mutex_);
      slot = stream_slot_.lock();
    }
    if (!slot) co_return std::nullopt;
    auto held = co_await slot->read();
    if (!*held) co_return std::nullopt;
    co_return (*held)->connected_rx;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<UserSseSlot> stream_slot_;
};

}  // namespace

std::shared_ptr<assembly::NotificationPiece> new_notification_piece() {
  return std::make_shared<NotificationAssembly>();
}

}  // namespace sorvane::notification

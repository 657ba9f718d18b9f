#include "feature/notification/commands.hpp"

#include <utility>

#include "kernel/token/token_session.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::notification {

namespace asio = boost::asio;
using cmd_ctx::CmdError;

namespace {

class TokenSessionSource final : public NotifTokenSource {
 public:
  explicit TokenSessionSource(std::shared_ptr<token::TokenSession> tokens) : tokens_(std::move(tokens)) {}

  asio::awaitable<std::expected<std::string, std::string>> access_token() override {
    auto token = co_await token::ensure_access_token(tokens_);
    if (!token) co_return std::unexpected(token.error().display());
    co_return std::move(*token);
  }

  asio::awaitable<bool> refresh_rejected(std::string rejected) override {
    auto gate = co_await tokens_->refresh_gate().lock();
    const token::SessionTokens current = tokens_->current_token_pair();
    if (!current.pair) co_return false;
    // Someone renewed the pair while this caller waited.
    if (current.pair->access != rejected) co_return true;
    if (tokens_->is_refresh_backing_off(current.generation)) co_return false;
    auto renewed = co_await token::refresh_access_token(tokens_, current.pair->refresh, current.generation);
    co_return renewed.has_value();
  }

 private:
  std::shared_ptr<token::TokenSession> tokens_;
};

// The transport and a token, taken under the context's read lock.
struct CallSeat {
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  std::string token;
};

asio::awaitable<std::expected<CallSeat, CmdError>> take_seat(const NotifCmdContextSlot& slot) {
  auto ctx = co_await lock_notif_context(slot);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  auto token = co_await (**ctx)->tokens->access_token();
  if (!token) co_return std::unexpected(CmdError{"unauthenticated", std::move(token.error()), std::nullopt});
  co_return CallSeat{(**ctx)->transport, std::move(*token)};
}

template <class M>
asio::awaitable<std::expected<typename M::Response, CmdError>> call(const NotifCmdContextSlot& slot,
                                                                   typename M::Request request,
                                                                   transport::ResponseLimits limits) {
  auto seat = co_await take_seat(slot);
  if (!seat) co_return std::unexpected(std::move(seat.error()));
  auto reply = co_await transport::unary_call_bounded<M>(std::move(seat->transport), request, seat->token, limits);
  if (!reply) co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
  co_return std::move(*reply);
}

}  // namespace

std::shared_ptr<NotifTokenSource> token_session_source(std::shared_ptr<token::TokenSession> tokens) {
  return std::make_shared<TokenSessionSource>(std::move(tokens));
}

cmd_ctx::CmdError notif_cmd_error_not_ready() { return CmdError{"not_ready", std::string(kNotReadyMessage), std::nullopt}; }

asio::awaitable<std::expected<NotifContextGuard, CmdError>> lock_notif_context(const NotifCmdContextSlot& slot) {
  auto guard = co_await slot.read();
  if (!guard->has_value()) co_return std::unexpected(notif_cmd_error_not_ready());
  co_return std::move(guard);
}

CmdResult<NotificationPage> notif_list(std::shared_ptr<NotifCmdContextSlot> slot, ListNotificationsArgs args) {
  auto seat = co_await take_seat(*slot);
  if (!seat) co_return std::unexpected(std::move(seat.error()));
  v1::ListNotificationsRequest request;
  for (const std::string& name : args.types) {
    const std::int32_t type = notification_type_number(name);
    if (type == kNoNotificationType) {
      co_return std::unexpected(cmd_ctx::cmd_error_with_reason("invalid_argument", "invalid_notification_type",
                                                               "unsupported notification type: " + name));
    }
    request.types.push_back(type);
  }
  request.page_size = args.page_size.value_or(0);
  request.page_token = args.page_token.value_or("");
  request.unread_only = args.unread_only;
  auto reply = co_await transport::unary_call_bounded<v1::NotificationService::ListNotifications>(
      std::move(seat->transport), request, seat->token, kListLimits);
  if (!reply) co_return std::unexpected(cmd_ctx::transport_error_into_cmd_error(std::move(reply.error())));
  NotificationPage page;
  page.notifications.reserve(reply->notifications.size());
  for (v1::NotificationView& view : reply->notifications) {
    page.notifications.push_back(notification_item_from_view(std::move(view)));
  }
  page.next_page_token = std::move(reply->next_page_token);
  page.unread_count = reply->unread_count;
  co_return page;
}

CmdResult<std::int32_t> notif_mark_read(std::shared_ptr<NotifCmdContextSlot> slot, MarkReadArgs args) {
  auto reply = co_await call<v1::NotificationService::MarkRead>(*slot, {std::move(args.notification_id)}, kListLimits);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->unread_count;
}

CmdResult<std::int32_t> notif_unread_count(std::shared_ptr<NotifCmdContextSlot> slot) {
  auto reply = co_await call<v1::NotificationService::GetUnreadCount>(*slot, {}, kCountLimits);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->unread_count;
}

CmdResult<std::int32_t> notif_mark_all_read(std::shared_ptr<NotifCmdContextSlot> slot) {
  auto reply = co_await call<v1::NotificationService::MarkAllRead>(*slot, {}, kCountLimits);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->unread_count;
}

std::vector<router::Binding> notification_command_bindings() {
  using router::arg;
  using router::state;
  std::vector<router::Binding> out;
  out.push_back(router::task<"notif_list">(&notif_list, state<NotifCmdContextSlot>("slot"),
                                           arg<ListNotificationsArgs>("args")));
  out.push_back(router::task<"notif_mark_read">(&notif_mark_read, state<NotifCmdContextSlot>("slot"),
                                                arg<MarkReadArgs>("args")));
  out.push_back(router::task<"notif_unread_count">(&notif_unread_count, state<NotifCmdContextSlot>("slot")));
  out.push_back(router::task<"notif_mark_all_read">(&notif_mark_all_read, state<NotifCmdContextSlot>("slot")));
  return out;
}

}  // namespace sorvane::notification

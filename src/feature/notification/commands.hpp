#pragma once
// The notification centre: list a page, mark one read, count the unread
// ones, mark all read. Each is one call of the service's
// NotificationService; nothing is kept locally. The context's read lock is
// held only until the access token is there.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/notification/context.hpp"
#include "feature/notification/view.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/transport/response_limits.hpp"
#include "lib/router/command.hpp"

namespace sorvane::notification {

// Replies larger than these are refused as codec errors.
inline constexpr transport::ResponseLimits kListLimits{{}, 8ull << 20};
inline constexpr transport::ResponseLimits kCountLimits{{}, 64ull << 10};

struct ListNotificationsArgs {
  std::optional<std::int32_t> page_size;
  std::optional<std::string> page_token;
  bool unread_only = false;
  std::vector<std::string> types;
};

struct MarkReadArgs {
  std::string notification_id;
};

struct NotificationPage {
  std::vector<NotificationItem> notifications;
  std::string next_page_token;
  std::int32_t unread_count = 0;
};

constexpr auto json_form(json::Tag<ListNotificationsArgs>) {
  using T = ListNotificationsArgs;
  return json::record<T>("ListNotificationsArgs", json::field<&T::page_size>("page_size", json::defaulted),
                         json::field<&T::page_token>("page_token", json::defaulted),
                         json::field<&T::unread_only>("unread_only", json::defaulted),
                         json::field<&T::types>("types", json::defaulted));
}
constexpr auto json_form(json::Tag<MarkReadArgs>) {
  return json::record<MarkReadArgs>("MarkReadArgs", json::field<&MarkReadArgs::notification_id>("notification_id"));
}
constexpr auto json_form(json::Tag<NotificationPage>) {
  using T = NotificationPage;
  return json::record<T>("NotificationPage", json::field<&T::notifications>("notifications"),
                         json::field<&T::next_page_token>("next_page_token"),
                         json::field<&T::unread_count>("unread_count"));
}

template <class T>
using CmdResult = boost::asio::awaitable<std::expected<T, cmd_ctx::CmdError>>;

CmdResult<NotificationPage> notif_list(std::shared_ptr<NotifCmdContextSlot> slot, ListNotificationsArgs args);
CmdResult<std::int32_t> notif_mark_read(std::shared_ptr<NotifCmdContextSlot> slot, MarkReadArgs args);
CmdResult<std::int32_t> notif_unread_count(std::shared_ptr<NotifCmdContextSlot> slot);
CmdResult<std::int32_t> notif_mark_all_read(std::shared_ptr<NotifCmdContextSlot> slot);

std::vector<router::Binding> notification_command_bindings();

}  // namespace sorvane::notification

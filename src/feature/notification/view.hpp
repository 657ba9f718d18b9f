#pragma once
// The service's notifications as the pages receive them: the kind names,
// the action states, the normalised actor id, the actor taken from the
// notification's payload and the creation time as RFC 3339 text. Bad data
// only empties fields; every view gives one item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/codec.hpp"
#include "sorvane/v1/notification_service.pb.hpp"

namespace sorvane::notification {

// One past the last kind: what an unknown name gives.
inline constexpr std::int32_t kNoNotificationType = 20;

// 1 to 19 by their names; anything else is "system".
std::string_view notification_type_name(std::int32_t type) noexcept;
// Exact and case-sensitive; kNoNotificationType for any other text.
std::int32_t notification_type_number(std::string_view name) noexcept;

// Trimmed of white space and read as a UUID in any standard text form;
// written hyphenated in lower case. None when it does not read.
std::optional<std::string> normalize_actor_user_id(std::string_view text);

struct NotificationActor {
  std::string user_id;
  std::string display_name;
  std::int32_t avatar_version = 0;
  bool operator==(const NotificationActor&) const = default;
};

struct NotificationItem {
  std::string id;
  std::optional<std::string> actor_user_id;
  std::string type;
  std::string title;
  std::string body;
  std::string payload_json;
  std::optional<NotificationActor> actor;
  bool is_read = false;
  std::optional<std::string> created_at;
  std::string action_state;
  bool operator==(const NotificationItem&) const = default;
};

constexpr auto json_form(json::Tag<NotificationActor>) {
  using T = NotificationActor;
  return json::record<T>("NotificationActor", json::field<&T::user_id>("user_id"),
                         json::field<&T::display_name>("display_name"),
                         json::field<&T::avatar_version>("avatar_version"));
}

constexpr auto json_form(json::Tag<NotificationItem>) {
  using T = NotificationItem;
  return json::record<T>("NotificationItem", json::field<&T::id>("id"),
                         json::field<&T::actor_user_id>("actor_user_id"), json::field<&T::type>("type"),
                         json::field<&T::title>("title"), json::field<&T::body>("body"),
                         json::field<&T::payload_json>("payload_json"), json::field<&T::actor>("actor"),
                         json::field<&T::is_read>("is_read"), json::field<&T::created_at>("created_at"),
                         json::field<&T::action_state>("action_state"));
}

NotificationItem notification_item_from_view(v1::NotificationView view);

}  // namespace sorvane::notification

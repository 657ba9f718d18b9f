#include "feature/notification/view.hpp"

#include <array>
#include <utility>

#include "kernel/ids/uuid.hpp"
#include "kernel/json/text.hpp"
#include "kernel/text/rfc3339.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::notification {

namespace {

constexpr std::array<std::string_view, 20> kTypeNames = {
    "system",          "reward",
    "room_invite",     "kicked",
    "system",          "campaign",
    "friend_request",  "friend_accepted",
    "blueprint_sold",  "user_liked",
    "room_quota_warning", "room_quota_kicked",
    "room_invite_request", "feedback_reply",
    "community_comment", "community_application",
    "community_application_accepted", "user_begged",
    "user_whipped",    "referral",
};

// The payload keys of the kinds whose payload names a person.
struct ActorKeys {
  std::string_view user_id;
  std::string_view display_name;
  std::string_view avatar_version;
};

std::optional<ActorKeys> actor_keys(std::string_view kind) {
  if (kind == "friend_accepted") return ActorKeys{"user_id", "display_name", "avatar_version"};
  if (kind == "friend_request" || kind == "user_liked" || kind == "user_begged" || kind == "user_whipped") {
    return ActorKeys{"from_user_id", "from_display_name", "from_avatar_version"};
  }
  if (kind == "room_invite") return ActorKeys{"inviter_user_id", "inviter_display_name", "inviter_avatar_version"};
  if (kind == "room_invite_request") {
    return ActorKeys{"requester_user_id", "requester_display_name", "requester_avatar_version"};
  }
  if (kind == "blueprint_sold") return ActorKeys{"buyer_user_id", "buyer_display_name", "buyer_avatar_version"};
  if (kind == "referral") return ActorKeys{"invitee_user_id", "invitee_display_name", "invitee_avatar_version"};
  return std::nullopt;
}

std::optional<std::string_view> trimmed_text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim_unicode(v->as_string());
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<NotificationActor> actor_of(std::string_view kind, std::string_view payload_json,
                                          const std::optional<std::string>& actor_user_id) {
  const auto keys = actor_keys(kind);
  if (!keys || !actor_user_id) return std::nullopt;
  auto payload = json::parse(payload_json);
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto user = trimmed_text(payload->find(keys->user_id));
  const auto name = trimmed_text(payload->find(keys->display_name));
  const json::Value* version = payload->find(keys->avatar_version);
  if (!user || !name || version == nullptr || version->kind() != json::Kind::u64 ||
      version->as_u64() > 2'147'483'647) {
    return std::nullopt;
  }
  if (*user != *actor_user_id) return std::nullopt;
  return NotificationActor{std::string(*user), std::string(*name), static_cast<std::int32_t>(version->as_u64())};
}

std::string_view action_state_text(std::int32_t state) noexcept {
  switch (state) {
    case 1: return "not_actionable";
    case 2: return "pending";
    case 3: return "completed";
    case 4: return "expired";
    default: return "unavailable";
  }
}

}  // namespace

std::string_view notification_type_name(std::int32_t type) noexcept {
  if (type < 1 || type >= static_cast<std::int32_t>(kTypeNames.size())) return "system";
  return kTypeNames[static_cast<std::size_t>(type)];
}

std::int32_t notification_type_number(std::string_view name) noexcept {
  for (std::size_t i = 1; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<std::int32_t>(i);
  }
  return kNoNotificationType;
}

std::optional<std::string> normalize_actor_user_id(std::string_view text) {
  auto id = ids::Uuid::parse(text::trim_unicode(text));
  if (!id) return std::nullopt;
  return id->to_string();
}

NotificationItem notification_item_from_view(v1::NotificationView view) {
  NotificationItem item;
  item.type = std::string(notification_type_name(view.type));
  item.actor_user_id = normalize_actor_user_id(view.actor_user_id);
  item.actor = actor_of(item.type, view.payload_json, item.actor_user_id);
  if (view.created_at) item.created_at = text::timestamp_to_rfc3339(view.created_at->seconds, view.created_at->nanos);
  item.is_read = view.is_read;
  item.action_state = std::string(action_state_text(view.action_state));
  item.id = std::move(view.id);
  item.title = std::move(view.title);
  item.body = std::move(view.body);
  item.payload_json = std::move(view.payload_json);
  return item;
}

}  // namespace sorvane::notification

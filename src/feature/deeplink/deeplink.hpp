#pragma once
// Deep links: a "sorvane://" link or the path of one of our ".zel" documents,
// turned into the one action it stands for. The texts come from outside (the
// command line, a second start, the shell) and may carry one-time tokens, so
// no part of them ever reaches the log: a refused link leaves at most one
// warning that names the kind of defect.

#include "lib/router/pending_deeplink.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::deeplink {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::feature::deeplink";

// In discriminant order.
enum class ActionKind : std::uint8_t {
  invite,               // "token"
  friend_code,          // "friend": "code"
  verify_email,         // "token"
  reset_password,       // "token"
  room,                 // "id"
  open_blueprint,       // "blueprint_id"
  open_zel,             // "path"
  open_toolbox,         // no field
  open_room,            // "room_id"
  open_community_post,  // "post_id"
};

struct DeeplinkAction {
  ActionKind kind = ActionKind::open_toolbox;
  std::string value;  // the kind's one text field; empty for open_toolbox
  bool operator==(const DeeplinkAction&) const = default;
};

std::string_view kind_name(ActionKind kind);

// {"kind":<name>} followed by the kind's field, compact.
std::string to_json(const DeeplinkAction& action);
router::DeeplinkActionText to_pending(const DeeplinkAction& action);

// The action a text stands for, or none. Logs a refused "sorvane://" link by
// the kind of its defect only; anything else it refuses silently.
std::optional<DeeplinkAction> parse_deeplink_url(std::string_view text);

// A document path is taken as its start gave it; a relative one is made
// absolute against that start's working folder, so that the primary never
// reads it against its own.
DeeplinkAction absolute_against(DeeplinkAction action, const std::filesystem::path& working_folder);

// The longest document path taken.
inline constexpr std::size_t kMaxDocumentPathBytes = 4096;

}  // namespace sorvane::deeplink

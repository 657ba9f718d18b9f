// Hostile text into the readers of the stored groups and pinned rooms and
// into the AI grouping reply. What reads must satisfy the rules once
// sanitised (and sanitising again changes nothing); suggestions never put an
// application into two groups or an existing group's member anywhere.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "feature/user/app_groups/ai_grouping.hpp"
#include "feature/user/app_groups/groups.hpp"
#include "feature/user/pinned_rooms/rooms.hpp"
#include "kernel/text/ascii_case.hpp"

namespace sorvane::user {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void groups(std::string_view text) {
  auto read = read_groups_json(text);
  if (!read) return;
  const AppIdentityGroups clean = sanitize_app_identity_groups(*read);
  check(clean.size() <= kMaxGroups);
  std::unordered_set<std::string> members;
  std::unordered_set<std::string> ids;
  for (const AppIdentityGroup& g : clean) {
    check(ids.insert(g.group_id).second && g.group_id.size() == 36);
    check(!g.name.empty() && !g.member_bundle_ids.empty() && g.member_bundle_ids.size() <= kMaxGroupMembers);
    bool primary_is_member = false;
    for (const std::string& m : g.member_bundle_ids) {
      check(is_valid_member_bundle_id(m) && members.insert(text::ascii_lowercase(m)).second);
      primary_is_member = primary_is_member || m == g.primary_bundle_id;
    }
    check(primary_is_member);
  }
  check(members.size() <= kMaxAllMembers);
  check(sanitize_app_identity_groups(clean) == clean);
  check(read_groups_json(groups_to_json(clean)).value() == clean);
}

void rooms(std::string_view text) {
  auto read = read_room_ids_json(text);
  if (!read) return;
  const auto clean = sanitize_pinned_room_ids(*read);
  check(clean.size() <= kMaxPinnedRooms);
  check(sanitize_pinned_room_ids(clean) == clean);
  check(read_room_ids_json(room_ids_to_json(clean)).value() == clean);
}

void suggestions(std::string_view reply) {
  static const AppGroupAiInput input = build_app_group_ai_input(
      {{"a.exe", "Alpha 2024", 100}, {"b.exe", "Beta", 50}, {"migrated|c", "C", 10}, {"d.exe", "Delta", 0},
       {"g.exe", "Grouped", 5}, {"e.exe", "Echo", 1}},
      {{"0190f6c2-7f6e-7a1b-9c3d-4e5f60718299", "Existing", "g.exe", {"g.exe", "h.exe"}}});
  auto parsed = parse_app_group_suggestions(input, reply);
  if (!parsed) {
    check(parsed.error().kind == AppGroupAiError::Kind::invalid_output);
    return;
  }
  check(parsed->size() <= kAiMaxSuggestions);
  std::unordered_set<std::string> seen;
  for (const AppGroupSuggestion& s : *parsed) {
    check(!s.member_bundle_ids.empty());
    for (const std::string& m : s.member_bundle_ids) {
      check(m != "g.exe" && seen.insert(text::ascii_lowercase(m)).second);
    }
  }
}

}  // namespace
}  // namespace sorvane::user

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      sorvane::user::groups(text);
      break;
    case 1:
      sorvane::user::rooms(text);
      break;
    default:
      sorvane::user::suggestions(text);
      break;
  }
  return 0;
}

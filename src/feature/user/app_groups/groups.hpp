#pragma once
// Application identity groups: several bundle ids that the user counts as
// one application. The rules every stored, sent or published list obeys, its
// JSON text, the index by member, and what other code asks of groups
// (canonical ids, whitelist and hidden-interval expansion, app merges).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feature/user/hidden_interval.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/json/codec.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::user {

inline constexpr std::size_t kMaxGroups = 200;
inline constexpr std::size_t kMaxGroupMembers = 64;
inline constexpr std::size_t kMaxAllMembers = 1000;
inline constexpr std::size_t kMaxMemberBytes = 255;
inline constexpr std::size_t kMaxGroupNameChars = 64;
inline constexpr std::string_view kMigratedPrefix = "migrated|";

struct AppIdentityGroup {
  std::string group_id;
  std::string name;
  std::string primary_bundle_id;
  std::vector<std::string> member_bundle_ids;
  bool operator==(const AppIdentityGroup&) const = default;
};

constexpr auto json_form(json::Tag<AppIdentityGroup>) {
  using T = AppIdentityGroup;
  return json::record<T>("AppIdentityGroup", json::field<&T::group_id>("group_id"), json::field<&T::name>("name"),
                         json::field<&T::primary_bundle_id>("primary_bundle_id"),
                         json::field<&T::member_bundle_ids>("member_bundle_ids"));
}

using AppIdentityGroups = std::vector<AppIdentityGroup>;

// Trimmed of Unicode white space, control characters removed, the first 64
// characters kept, trimmed again; may be empty.
std::string normalize_app_group_name(std::string_view name);

// The first member equal to `wanted` ignoring ASCII case, else the first;
// a "migrated|" placeholder gives way to the first member that is none.
std::string pick_primary_bundle_id(std::span<const std::string> members, std::string_view wanted);

// Whether a bundle id may be a member: 1 to 255 bytes, no control character.
bool is_valid_member_bundle_id(std::string_view bundle_id);

// The list made valid by dropping (never inventing) groups and members.
AppIdentityGroups sanitize_app_identity_groups(AppIdentityGroups groups);
AppIdentityGroups groups_from_server(std::vector<v1::AppIdentityGroup> groups);
v1::AppIdentityGroups groups_to_wire(const AppIdentityGroups& groups);

// Compact JSON array of group objects.
std::string groups_to_json(const AppIdentityGroups& groups);
// A JSON array of group objects (or of four-value arrays); no rule applied.
std::expected<AppIdentityGroups, json::Error> read_groups_json(std::string_view text);

// The published form of one list: never changed once built.
struct AppGroupIndex {
  AppIdentityGroups groups;
  std::unordered_map<std::string, std::size_t> by_member;  // ASCII-lower-cased member -> group position
};

AppGroupIndex build_app_group_index(AppIdentityGroups groups);
std::optional<std::size_t> group_index_of_bundle(const AppGroupIndex& index, std::string_view bundle_id);
// The group's primary as stored, or the id itself.
std::string canonical_bundle_id(const AppGroupIndex& index, std::string_view bundle_id);
// The ids, then the not yet listed members of their groups.
std::vector<std::string> expand_bundle_ids_by_groups(const AppGroupIndex& index, std::span<const std::string> ids);
// False for an empty id; true when an entry equals it ignoring ASCII case
// or lies in its group.
bool whitelist_matches_bundle(const AppGroupIndex& index, std::span<const std::string> whitelist,
                              std::string_view bundle_id);
// An interval recorded under a group's primary counts for every member.
HiddenIntervals expand_hidden_intervals_over_groups(std::vector<BlacklistInterval> intervals,
                                                    const AppGroupIndex& index);

struct AppGroupMerge {
  std::string source_bundle_id;
  std::string target_bundle_id;
  std::string label;
};

// Folds merges into the list in order (a new group for two ungrouped ids,
// the source appended to the target's group); sanitises when anything
// changed and says whether it did.
bool apply_merges_to_app_groups(AppIdentityGroups& groups, std::span<const AppGroupMerge> merges,
                                const std::function<ids::Uuid()>& new_group_id = [] { return ids::new_uuid_v7(); });

}  // namespace sorvane::user

#include "feature/user/app_groups/groups.hpp"

#include <unordered_set>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::user {

namespace {

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool starts_migrated(std::string_view id) { return id.starts_with(kMigratedPrefix); }

}  // namespace

std::string normalize_app_group_name(std::string_view name) {
  std::string kept;
  std::size_t chars = 0;
  text::for_each_char(text::trim_unicode(name), [&](std::uint32_t cp, std::string_view bytes) {
    if (is_control(cp) || chars == kMaxGroupNameChars) return;
    kept.append(bytes);
    ++chars;
  });
  return std::string(text::trim_unicode(kept));
}

std::string pick_primary_bundle_id(std::span<const std::string> members, std::string_view wanted) {
  const std::string* chosen = &members.front();
  for (const std::string& m : members) {
    if (text::equals_ignore_ascii_case(m, wanted)) {
      chosen = &m;
      break;
    }
  }
  if (starts_migrated(*chosen)) {
    for (const std::string& m : members) {
      if (!starts_migrated(m)) return m;
    }
  }
  return *chosen;
}

bool is_valid_member_bundle_id(std::string_view bundle_id) {
  if (bundle_id.empty() || bundle_id.size() > kMaxMemberBytes) return false;
  bool clean = true;
  text::for_each_char(bundle_id, [&](std::uint32_t cp, std::string_view) { clean = clean && !is_control(cp); });
  return clean;
}

AppIdentityGroups sanitize_app_identity_groups(AppIdentityGroups groups) {
  AppIdentityGroups out;
  std::unordered_set<std::string> ids_seen;  // by the id's 16 bytes
  std::unordered_set<std::string> taken;     // ASCII-lower-cased members
  for (AppIdentityGroup& group : groups) {
    if (out.size() == kMaxGroups) break;
    auto id = ids::Uuid::parse(text::trim_unicode(group.group_id));
    if (!id || id->is_nil()) continue;
    // Seen before the other checks: a group dropped below still keeps later
    // groups with its id out.
    if (!ids_seen.emplace(reinterpret_cast<const char*>(id->bytes().data()), id->bytes().size()).second) continue;
    std::string name = normalize_app_group_name(group.name);
    if (name.empty()) continue;
    std::vector<std::string> members;
    for (std::string& member : group.member_bundle_ids) {
      if (members.size() == kMaxGroupMembers || taken.size() == kMaxAllMembers) break;
      if (!is_valid_member_bundle_id(member)) continue;
      if (!taken.insert(text::ascii_lowercase(member)).second) continue;
      members.push_back(std::move(member));
    }
    if (members.empty()) continue;
    std::string primary = pick_primary_bundle_id(members, group.primary_bundle_id);
    out.push_back({id->to_string(), std::move(name), std::move(primary), std::move(members)});
  }
  return out;
}

AppIdentityGroups groups_from_server(std::vector<v1::AppIdentityGroup> groups) {
  AppIdentityGroups local;
  local.reserve(groups.size());
  for (v1::AppIdentityGroup& g : groups) {
    local.push_back({std::move(g.group_id), std::move(g.name), std::move(g.primary_bundle_id),
                     std::move(g.member_bundle_ids)});
  }
  return sanitize_app_identity_groups(std::move(local));
}

v1::AppIdentityGroups groups_to_wire(const AppIdentityGroups& groups) {
  v1::AppIdentityGroups wire;
  wire.groups.reserve(groups.size());
  for (const AppIdentityGroup& g : groups) {
    wire.groups.push_back({g.group_id, g.name, g.primary_bundle_id, g.member_bundle_ids});
  }
  return wire;
}

std::string groups_to_json(const AppIdentityGroups& groups) { return json::encode(groups); }

std::expected<AppIdentityGroups, json::Error> read_groups_json(std::string_view text) {
  return json::decode<AppIdentityGroups>(text);
}

AppGroupIndex build_app_group_index(AppIdentityGroups groups) {
  AppGroupIndex index;
  index.groups = std::move(groups);
  for (std::size_t i = 0; i < index.groups.size(); ++i) {
    for (const std::string& member : index.groups[i].member_bundle_ids) {
      index.by_member.emplace(text::ascii_lowercase(member), i);
    }
  }
  return index;
}

std::optional<std::size_t> group_index_of_bundle(const AppGroupIndex& index, std::string_view bundle_id) {
  if (index.groups.empty()) return std::nullopt;
  auto it = index.by_member.find(text::ascii_lowercase(std::string(bundle_id)));
  if (it == index.by_member.end()) return std::nullopt;
  return it->second;
}

std::string canonical_bundle_id(const AppGroupIndex& index, std::string_view bundle_id) {
  if (auto at = group_index_of_bundle(index, bundle_id)) return index.groups[*at].primary_bundle_id;
  return std::string(bundle_id);
}

std::vector<std::string> expand_bundle_ids_by_groups(const AppGroupIndex& index, std::span<const std::string> ids) {
  std::vector<std::string> out(ids.begin(), ids.end());
  if (index.groups.empty()) return out;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) seen.insert(text::ascii_lowercase(id));
  for (const std::string& id : ids) {
    auto at = group_index_of_bundle(index, id);
    if (!at) continue;
    for (const std::string& member : index.groups[*at].member_bundle_ids) {
      if (seen.insert(text::ascii_lowercase(member)).second) out.push_back(member);
    }
  }
  return out;
}

bool whitelist_matches_bundle(const AppGroupIndex& index, std::span<const std::string> whitelist,
                              std::string_view bundle_id) {
  if (bundle_id.empty()) return false;
  for (const std::string& entry : whitelist) {
    if (text::equals_ignore_ascii_case(entry, bundle_id)) return true;
  }
  const auto group = group_index_of_bundle(index, bundle_id);
  if (!group) return false;
  // An entry is in the group when it is one of its members (each id is in
  // one group at most): compared in place, no lookup per entry.
  for (const std::string& member : index.groups[*group].member_bundle_ids) {
    for (const std::string& entry : whitelist) {
      if (text::equals_ignore_ascii_case(entry, member)) return true;
    }
  }
  return false;
}

HiddenIntervals expand_hidden_intervals_over_groups(std::vector<BlacklistInterval> intervals,
                                                    const AppGroupIndex& index) {
  std::vector<BlacklistInterval> expanded;
  expanded.reserve(intervals.size());
  for (BlacklistInterval& interval : intervals) {
    if (auto at = group_index_of_bundle(index, interval.bundle_id)) {
      const AppIdentityGroup& group = index.groups[*at];
      if (text::equals_ignore_ascii_case(group.primary_bundle_id, interval.bundle_id)) {
        for (const std::string& member : group.member_bundle_ids) {
          if (text::equals_ignore_ascii_case(member, interval.bundle_id)) continue;
          expanded.push_back({member, interval.hidden_from_ms, interval.hidden_until_ms});
        }
      }
    }
    expanded.push_back(std::move(interval));
  }
  return merge_hidden_ranges(expanded);
}

bool apply_merges_to_app_groups(AppIdentityGroups& groups, std::span<const AppGroupMerge> merges,
                                const std::function<ids::Uuid()>& new_group_id) {
  bool changed = false;
  for (const AppGroupMerge& merge : merges) {
    if (text::equals_ignore_ascii_case(merge.source_bundle_id, merge.target_bundle_id)) continue;
    if (!is_valid_member_bundle_id(merge.source_bundle_id) || !is_valid_member_bundle_id(merge.target_bundle_id)) {
      continue;
    }
    const AppGroupIndex index = build_app_group_index(groups);
    if (group_index_of_bundle(index, merge.source_bundle_id)) continue;
    if (auto at = group_index_of_bundle(index, merge.target_bundle_id)) {
      auto& members = groups[*at].member_bundle_ids;
      if (members.size() < kMaxGroupMembers) {
        members.push_back(merge.source_bundle_id);
        changed = true;
      }
      continue;
    }
    std::string name = normalize_app_group_name(merge.label);
    if (name.empty()) name = normalize_app_group_name(merge.target_bundle_id);
    groups.push_back({new_group_id().to_string(), std::move(name), merge.target_bundle_id,
                      {merge.target_bundle_id, merge.source_bundle_id}});
    changed = true;
  }
  if (changed) groups = sanitize_app_identity_groups(std::move(groups));
  return changed;
}

}  // namespace sorvane::user

#include "lib/context/authority.hpp"

#include <algorithm>

namespace sorvane::context {

namespace {

bool any_matches(const std::vector<glob::Pattern>& patterns, std::string_view label) noexcept {
  return std::ranges::any_of(patterns, [&](const glob::Pattern& p) { return p.matches(label); });
}

bool grant_matches(const CommandGrant& grant, const CommandCall& call) noexcept {
  if (grant.remote_url.has_value() != call.remote_url.has_value()) return false;
  if (grant.remote_url && !grant.remote_url->matches(*call.remote_url)) return false;
  return any_matches(grant.webviews, call.webview) || any_matches(grant.windows, call.window);
}

}  // namespace

std::string CommandAuthority::refusal_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

std::expected<CommandAuthority, std::string> CommandAuthority::make(std::map<std::string, PermissionManifest> manifests,
                                                                    CommandTable granted, CommandTable denied,
                                                                    bool app_commands_governed) {
  for (const CommandTable* table : {&granted, &denied}) {
    for (const auto& [key, grants] : *table) {
      if (grants.empty() || grants.size() > kMaxGrantsPerKey) {
        return std::unexpected("command " + key + " holds " + std::to_string(grants.size()) + " grants");
      }
    }
  }
  CommandAuthority authority;
  authority.manifests_ = std::move(manifests);
  authority.granted_ = std::move(granted);
  authority.denied_ = std::move(denied);
  authority.app_commands_governed_ = app_commands_governed;

  // The index refers to keys and grant lists inside the map nodes, which
  // stay where they are when the maps move.
  std::map<std::string_view, Slot> keys;
  for (const auto& [key, grants] : authority.granted_) keys[key] = Slot{key, &grants, false};
  for (const auto& [key, grants] : authority.denied_) {
    Slot& slot = keys[key];
    slot.key = key;
    slot.denied = true;
  }
  std::vector<std::string_view> key_list;
  key_list.reserve(keys.size());
  for (const auto& [key, slot] : keys) key_list.push_back(key);
  auto layout = build_perfect_hash(key_list);
  if (!layout) return std::unexpected(layout.error());
  authority.layout_ = std::move(*layout);
  authority.slots_.resize(key_list.size());
  std::size_t i = 0;
  for (const auto& [key, slot] : keys) authority.slots_[authority.layout_.slot_of_key[i++]] = slot;
  return authority;
}

std::expected<MatchedGrants, std::string> CommandAuthority::resolve(const CommandCall& call) const {
  if (!slots_.empty()) {
    const Slot& slot = slots_[perfect_hash_slot(key_hash(call.key, layout_.seed), layout_.displacements, slots_.size())];
    if (slot.key == call.key && !slot.denied && slot.granted != nullptr) {
      const std::vector<CommandGrant>& grants = *slot.granted;
      std::uint64_t mask = 0;
      for (std::size_t i = 0; i < grants.size(); ++i) {
        if (grant_matches(grants[i], call)) mask |= std::uint64_t{1} << i;
      }
      if (mask != 0) return MatchedGrants(grants, mask);
    }
  }
  return std::unexpected(refusal_text(call.key));
}

}  // namespace sorvane::context

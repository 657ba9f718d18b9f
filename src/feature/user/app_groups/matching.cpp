#include "feature/user/app_groups/matching.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/match_text.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::user {

ActivityTagMatch tag_match_from_rule(const CompiledTagRule& rule) {
  return {rule.tag_id, rule.tag_name, rule.color_hex, rule.icon_id, rule.id};
}

std::string display_name_for_bundle(const DisplayNames& names, std::string_view bundle_id) {
  auto it = names.find(bundle_id);
  return it == names.end() ? std::string(bundle_id) : it->second;
}

std::optional<ActivityTagMatch> resolve_tag_match(const ActivityTagResolver& resolver, std::string_view bundle_id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& display_name) {
  const std::string app_key = text::ascii_lowercase(std::string(text::trim_unicode(bundle_id)));
  std::optional<std::string> migrated_key;
  if (resolver.has_migrated_refs && display_name) {
    migrated_key = text::normalize_app_name_key(app_key, std::string_view(*display_name));
  }
  std::optional<std::string> title_key;
  if (title) title_key = text::normalize_match_text(*title);

  std::vector<const CompiledTagRule*> candidates;
  auto add_all = [&](const auto& map, const std::string& key) {
    if (auto it = map.find(key); it != map.end()) {
      for (const CompiledTagRule& rule : it->second) candidates.push_back(&rule);
    }
  };
  auto in_scope = [&](const CompiledTagRule& rule) {
    return !rule.app_scope_bundle_id || *rule.app_scope_bundle_id == app_key ||
           (migrated_key && *rule.app_scope_bundle_id == *migrated_key);
  };

  add_all(resolver.app_rules, app_key);
  if (migrated_key) add_all(resolver.app_rules, *migrated_key);
  if (display_name && !resolver.app_name_rules.empty()) {
    const std::string name_text = text::normalize_match_text(*display_name);
    for (const CompiledTagRule& rule : resolver.app_name_rules) {
      const bool hit = rule.op == RuleOperator::contains ? name_text.find(rule.value) != std::string::npos
                                                         : name_text == rule.value;
      if (hit) candidates.push_back(&rule);
    }
  }
  if (title_key) {
    if (auto it = resolver.title_rules.find(*title_key); it != resolver.title_rules.end()) {
      for (const CompiledTagRule& rule : it->second) {
        if (in_scope(rule)) candidates.push_back(&rule);
      }
    }
    if (resolver.title_patterns) {
      resolver.title_patterns->for_each_match(*title_key, [&](const text::PatternMatch& m) {
        if (m.pattern >= resolver.title_pattern_rules.size()) return;
        for (const CompiledTagRule& rule : resolver.title_pattern_rules[m.pattern]) {
          if (in_scope(rule)) candidates.push_back(&rule);
        }
      });
    }
  }

  std::unordered_set<std::string_view> seen;
  std::erase_if(candidates, [&](const CompiledTagRule* rule) { return !seen.insert(rule->id).second; });
  if (candidates.empty()) return std::nullopt;
  auto best = std::min_element(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
    return std::tuple(-static_cast<std::int64_t>(a->priority), a->tag_order_key, a->rule_order_key,
                      std::string_view(a->id)) <
           std::tuple(-static_cast<std::int64_t>(b->priority), b->tag_order_key, b->rule_order_key,
                      std::string_view(b->id));
  });
  return tag_match_from_rule(**best);
}

std::optional<ActivityTagMatch> resolve_tag_match_cached(const ActivityTagResolver& resolver,
                                                         const std::optional<std::string>& cache_key,
                                                         std::string_view bundle_id,
                                                         const std::optional<std::string>& title,
                                                         const std::optional<std::string>& display_name) {
  if (!cache_key) return resolve_tag_match(resolver, bundle_id, title, display_name);
  std::string key = *cache_key;
  if (!resolver.app_name_rules.empty()) {
    key.push_back('\x1f');
    key += display_name.value_or("");
  }
  MatchCache& cache = resolver.match_cache;
  auto touch = [&cache](const std::string& k) {
    auto it = std::find(cache.recency.begin(), cache.recency.end(), k);
    if (it != cache.recency.end()) cache.recency.erase(it);
    cache.recency.push_back(k);
  };
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      std::optional<ActivityTagMatch> hit = it->second;
      touch(key);
      return hit;
    }
  }
  std::optional<ActivityTagMatch> computed = resolve_tag_match(resolver, bundle_id, title, display_name);
  std::lock_guard lock(cache.mutex);
  cache.entries.insert_or_assign(key, computed);
  touch(key);
  while (cache.entries.size() > kMatchCacheEntries) {
    cache.entries.erase(cache.recency.front());
    cache.recency.pop_front();
  }
  return computed;
}

std::optional<ActivityTagMatch> classify_usage_with_groups(const ActivityTagResolver& resolver,
                                                           const std::optional<std::string>& cache_key,
                                                           std::string_view bundle_id, const AppGroupIndex& groups,
                                                           const std::optional<std::string>& title,
                                                           const DisplayNames& display_names) {
  const std::string name = display_name_for_bundle(display_names, bundle_id);
  auto direct = resolve_tag_match_cached(resolver, cache_key, bundle_id, title, name);
  if (direct) return direct;
  auto at = group_index_of_bundle(groups, bundle_id);
  if (!at) return std::nullopt;
  const std::string& primary = groups.groups[*at].primary_bundle_id;
  if (primary == bundle_id) return std::nullopt;
  return resolve_tag_match(resolver, primary, title, display_name_for_bundle(display_names, primary));
}

}  // namespace sorvane::user

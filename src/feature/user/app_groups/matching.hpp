#pragma once
// Labelling a usage sample with an activity tag: the rules that match its
// application, display name and window title, the winner among them, a
// bounded memo of results, and a second try as the group's primary when the
// sample's own application matches nothing.
//
// The resolver is built by the activity tags from their enabled rules; this
// view holds exactly the parts that matching reads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feature/user/app_groups/groups.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/text/multi_pattern.hpp"

namespace sorvane::user {

enum class RuleOperator : std::uint8_t { exact, contains };
enum class RuleSubject : std::uint8_t { app, window_title, app_name };

struct CompiledTagRule {
  std::string id;
  std::string tag_id;
  std::string tag_name;
  std::string color_hex;
  std::string icon_id;
  std::string value;  // app: trimmed, ASCII lower-cased; title and name: normalize_match_text
  std::optional<std::string> app_scope_bundle_id;  // trimmed, ASCII lower-cased
  std::int64_t tag_order_key = 0;
  std::int64_t rule_order_key = 0;
  std::int32_t priority = 0;
  RuleOperator op = RuleOperator::exact;
  RuleSubject subject = RuleSubject::app;
};

struct ActivityTagMatch {
  std::string tag_id;
  std::string name;
  std::string color_hex;
  std::string icon_id;
  std::string matched_rule_id;
  bool operator==(const ActivityTagMatch&) const = default;
};

constexpr auto json_form(json::Tag<ActivityTagMatch>) {
  using T = ActivityTagMatch;
  return json::record<T>("ActivityTagMatch", json::field<&T::tag_id>("id"), json::field<&T::name>("name"),
                         json::field<&T::color_hex>("color_hex"), json::field<&T::icon_id>("icon_id"),
                         json::field<&T::matched_rule_id>("matched_rule_id"));
}

ActivityTagMatch tag_match_from_rule(const CompiledTagRule& rule);

inline constexpr std::size_t kMatchCacheEntries = 0x2000;

// Results by key, least recently used evicted first.
struct MatchCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::optional<ActivityTagMatch>> entries;
  std::deque<std::string> recency;  // least recently used at the front
};

struct ActivityTagResolver {
  std::unordered_map<std::string, std::vector<CompiledTagRule>> app_rules;    // subject app, exact
  std::unordered_map<std::string, std::vector<CompiledTagRule>> title_rules;  // subject window_title, exact
  std::optional<text::MultiPatternSearch> title_patterns;  // window_title contains, one pattern per value
  std::vector<std::vector<CompiledTagRule>> title_pattern_rules;  // by pattern number
  std::vector<CompiledTagRule> app_name_rules;
  bool has_migrated_refs = false;
  mutable MatchCache match_cache;
};

using DisplayNames = std::map<std::string, std::string, std::less<>>;

std::string display_name_for_bundle(const DisplayNames& names, std::string_view bundle_id);

std::optional<ActivityTagMatch> resolve_tag_match(const ActivityTagResolver& resolver, std::string_view bundle_id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& display_name);

std::optional<ActivityTagMatch> resolve_tag_match_cached(const ActivityTagResolver& resolver,
                                                         const std::optional<std::string>& cache_key,
                                                         std::string_view bundle_id,
                                                         const std::optional<std::string>& title,
                                                         const std::optional<std::string>& display_name);

std::optional<ActivityTagMatch> classify_usage_with_groups(const ActivityTagResolver& resolver,
                                                           const std::optional<std::string>& cache_key,
                                                           std::string_view bundle_id, const AppGroupIndex& groups,
                                                           const std::optional<std::string>& title,
                                                           const DisplayNames& display_names);

}  // namespace sorvane::user

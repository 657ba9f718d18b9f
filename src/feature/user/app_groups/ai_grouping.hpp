#pragma once
// The data side of AI-suggested app groups: which applications are sent,
// numbered and written as the AI's input, and how its reply is read and
// checked into suggestions that never put an application into two groups.
// Nothing here changes the stored groups.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/user/app_groups/groups.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/text/ordinal_table.hpp"

namespace sorvane::user {

inline constexpr std::size_t kAiUsedApps = 300;
inline constexpr std::size_t kAiUnusedApps = 150;
inline constexpr std::size_t kAiTokenBudget = 24000;
inline constexpr std::size_t kAiMaxSuggestions = 60;

struct AppForGrouping {
  std::string bundle_id;
  std::string name;
  std::int64_t usage_seconds = 0;
};

struct AppGroupAiInput {
  std::vector<AppForGrouping> apps;  // as sent
  text::OrdinalTable app_numbers;    // 1, 2, ... in the order of `apps`
  AppIdentityGroups groups;          // their positions from 1 give "g1", "g2", ...
  bool has_groups = false;
};

struct AppGroupAiAppRow {
  std::uint32_t app = 0;
  std::string name;
  std::string exe;
  bool used = false;
  std::optional<std::uint64_t> minutes;  // left out when not used
};

struct AppGroupAiGroupRow {
  std::string group;
  std::string name;
  std::vector<std::uint32_t> apps;
};

struct AppGroupSuggestion {
  std::optional<std::string> group_id;  // set when joining an existing group
  std::string name;
  std::string primary_bundle_id;
  std::vector<std::string> member_bundle_ids;
  bool operator==(const AppGroupSuggestion&) const = default;
};

constexpr auto json_form(json::Tag<AppGroupAiAppRow>) {
  using T = AppGroupAiAppRow;
  return json::record<T>("AppGroupAiAppRow", json::field<&T::app>("app"), json::field<&T::name>("name"),
                         json::field<&T::exe>("exe"), json::field<&T::used>("used"),
                         json::field<&T::minutes>("minutes", json::skip_if_none));
}
constexpr auto json_form(json::Tag<AppGroupAiGroupRow>) {
  using T = AppGroupAiGroupRow;
  return json::record<T>("AppGroupAiGroupRow", json::field<&T::group>("group"), json::field<&T::name>("name"),
                         json::field<&T::apps>("apps"));
}
constexpr auto json_form(json::Tag<AppGroupSuggestion>) {
  using T = AppGroupSuggestion;
  return json::record<T>("AppGroupSuggestion", json::field<&T::group_id>("group_id"), json::field<&T::name>("name"),
                         json::field<&T::primary_bundle_id>("primary_bundle_id"),
                         json::field<&T::member_bundle_ids>("member_bundle_ids"));
}

// The AI's reply as read.
struct RawGroup {
  std::optional<std::string> group;
  std::optional<std::string> name;
  std::optional<std::uint32_t> primary;
  std::vector<std::uint32_t> apps;
};
struct RawOutput {
  std::vector<RawGroup> groups;
};
constexpr auto json_form(json::Tag<RawGroup>) {
  using T = RawGroup;
  return json::record<T>("RawGroup", json::field<&T::group>("group", json::defaulted),
                         json::field<&T::name>("name", json::defaulted),
                         json::field<&T::primary>("primary", json::defaulted),
                         json::field<&T::apps>("apps", json::defaulted));
}
constexpr auto json_form(json::Tag<RawOutput>) {
  using T = RawOutput;
  return json::record<T>("RawOutput", json::field<&T::groups>("groups", json::defaulted));
}

struct AppGroupAiError {
  enum class Kind : std::uint8_t { invalid_input, invalid_output };
  Kind kind;
  std::string message;
  bool operator==(const AppGroupAiError&) const = default;
};

AppGroupAiInput build_app_group_ai_input(std::vector<AppForGrouping> apps, AppIdentityGroups groups);
bool all_apps_grouped(const AppGroupAiInput& input);
AppGroupAiAppRow app_group_ai_app_row(const AppForGrouping& app, std::uint32_t number);
std::expected<std::string, AppGroupAiError> app_group_ai_input_json(const AppGroupAiInput& input);
std::expected<std::vector<AppGroupSuggestion>, AppGroupAiError> parse_app_group_suggestions(
    const AppGroupAiInput& input, std::string_view reply);

}  // namespace sorvane::user

#include "feature/user/app_groups/ai_grouping.hpp"

#include <algorithm>
#include <unordered_set>

#include "kernel/text/ai_json.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/match_text.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::user {

namespace {

bool starts_migrated(std::string_view id) { return id.starts_with(kMigratedPrefix); }

std::vector<std::pair<std::uint32_t, std::string_view>> chars_of(std::string_view s) {
  std::vector<std::pair<std::uint32_t, std::string_view>> out;
  text::for_each_char(s, [&](std::uint32_t cp, std::string_view bytes) { out.emplace_back(cp, bytes); });
  return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::string out;
  for (const auto& [cp, bytes] : chars_of(s)) {
    if (n-- == 0) break;
    out.append(bytes);
  }
  return out;
}

std::size_t char_count(std::string_view s) { return chars_of(s).size(); }

std::string exe_of(std::string_view bundle_id) {
  if (starts_migrated(bundle_id)) return std::string(bundle_id);
  std::string_view part = bundle_id.substr(bundle_id.rfind('|') == std::string_view::npos ? 0 : bundle_id.rfind('|') + 1);
  const auto slash = part.find_last_of("\\/");
  if (slash != std::string_view::npos) part.remove_prefix(slash + 1);
  return std::string(part);
}

// The estimated tokens of one row's text.
std::size_t row_cost(const AppForGrouping& app) {
  const std::string text = json::encode(app_group_ai_app_row(app, 999));
  std::size_t wide = 0;
  std::size_t narrow = 0;
  for (const auto& [cp, bytes] : chars_of(text)) (cp >= 0x80 ? wide : narrow) += 1;
  return 1 + wide + (narrow + 2) / 3;
}

// "g" and an unsigned decimal number ("+" and leading zeros allowed).
std::optional<std::size_t> group_key_position(std::string_view key) {
  if (!key.starts_with('g')) return std::nullopt;
  key.remove_prefix(1);
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

std::string without_controls(std::string_view s) {
  std::string out;
  for (const auto& [cp, bytes] : chars_of(s)) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    out.append(bytes);
  }
  return out;
}

std::string suggested_name(const std::optional<std::string>& name) {
  if (!name) return {};
  const std::string cleaned(text::trim_unicode(without_controls(text::trim_unicode(*name))));
  return std::string(text::trim_unicode(first_chars(cleaned, kMaxGroupNameChars)));
}

std::string squeezed_lower(std::string_view s) {
  std::string kept;
  for (const auto& [cp, bytes] : chars_of(s)) {
    if (!text::is_unicode_space(static_cast<char32_t>(cp))) kept.append(bytes);
  }
  return text::full_lowercase(kept);
}

const AppForGrouping* app_with_id(const AppGroupAiInput& input, std::string_view bundle_id) {
  for (const AppForGrouping& app : input.apps) {
    if (app.bundle_id == bundle_id) return &app;
  }
  return nullptr;
}

AppGroupAiError invalid_output(std::string message) {
  return {AppGroupAiError::Kind::invalid_output, std::move(message)};
}

}  // namespace

AppGroupAiAppRow app_group_ai_app_row(const AppForGrouping& app, std::uint32_t number) {
  AppGroupAiAppRow row{number, first_chars(app.name, 64), exe_of(app.bundle_id), app.usage_seconds > 0, std::nullopt};
  if (row.used) row.minutes = static_cast<std::uint64_t>(app.usage_seconds / 60);
  return row;
}

AppGroupAiInput build_app_group_ai_input(std::vector<AppForGrouping> apps, AppIdentityGroups groups) {
  const AppGroupIndex index = build_app_group_index(groups);
  std::unordered_set<std::string> seen;
  std::vector<AppForGrouping> grouped, used, unused;
  for (AppForGrouping& app : apps) {
    if (text::trim_unicode(app.bundle_id).empty()) continue;
    if (!seen.insert(text::ascii_lowercase(app.bundle_id)).second) continue;
    if (group_index_of_bundle(index, app.bundle_id)) {
      grouped.push_back(std::move(app));
    } else if (app.usage_seconds <= 0) {
      unused.push_back(std::move(app));
    } else {
      used.push_back(std::move(app));
    }
  }
  std::stable_sort(used.begin(), used.end(),
                   [](const AppForGrouping& a, const AppForGrouping& b) { return a.usage_seconds > b.usage_seconds; });
  if (used.size() > kAiUsedApps) used.resize(kAiUsedApps);
  if (unused.size() > kAiUnusedApps) unused.resize(kAiUnusedApps);

  AppGroupAiInput input;
  std::size_t budget = kAiTokenBudget;
  bool open = true;
  for (auto* part : {&grouped, &used, &unused}) {
    for (AppForGrouping& app : *part) {
      if (!open) break;
      const std::size_t cost = row_cost(app);
      if (cost > budget) {
        open = false;
        break;
      }
      budget -= cost;
      input.apps.push_back(std::move(app));
    }
  }
  for (const AppForGrouping& app : input.apps) text::ordinal_of(input.app_numbers, app.bundle_id);
  input.has_groups = !groups.empty();
  input.groups = std::move(groups);
  return input;
}

bool all_apps_grouped(const AppGroupAiInput& input) {
  const AppGroupIndex index = build_app_group_index(input.groups);
  return std::all_of(input.apps.begin(), input.apps.end(), [&](const AppForGrouping& app) {
    return group_index_of_bundle(index, app.bundle_id).has_value();
  });
}

std::expected<std::string, AppGroupAiError> app_group_ai_input_json(const AppGroupAiInput& input) {
  if (all_apps_grouped(input)) return std::unexpected(AppGroupAiError{AppGroupAiError::Kind::invalid_input, "no app outside a group"});
  // Written field by field: the rows keep their declared key order.
  std::string out = "{";
  if (!input.groups.empty()) {
    out += "\"groups\":[";
    for (std::size_t i = 0; i < input.groups.size(); ++i) {
      AppGroupAiGroupRow row{"g" + std::to_string(i + 1), input.groups[i].name, {}};
      for (const std::string& member : input.groups[i].member_bundle_ids) {
        if (auto n = input.app_numbers.number_of(member)) row.apps.push_back(*n);
      }
      if (i > 0) out += ',';
      json::encode(out, row);
    }
    out += "],";
  }
  out += "\"apps\":[";
  for (std::size_t i = 0; i < input.apps.size(); ++i) {
    if (i > 0) out += ',';
    const AppForGrouping& app = input.apps[i];
    json::encode(out, app_group_ai_app_row(app, input.app_numbers.number_of(app.bundle_id).value_or(0)));
  }
  out += "]}";
  return out;
}

std::expected<std::vector<AppGroupSuggestion>, AppGroupAiError> parse_app_group_suggestions(
    const AppGroupAiInput& input, std::string_view reply) {
  auto object_text = text::ai_json_object_text(reply);
  if (!object_text) return std::unexpected(invalid_output(std::move(object_text.error())));
  auto raw = json::decode<RawOutput>(*object_text);
  if (!raw) return std::unexpected(invalid_output(raw.error().text()));

  const AppGroupIndex index = build_app_group_index(input.groups);
  std::unordered_set<std::string> taken;
  std::vector<AppGroupSuggestion> out;
  for (const RawGroup& group : raw->groups) {
    if (out.size() == kAiMaxSuggestions) break;
    std::vector<std::string> members;
    std::unordered_set<std::string> referred;
    for (std::uint32_t n : group.apps) {
      const std::string* id = input.app_numbers.text_of(n);
      if (id == nullptr) continue;
      const AppForGrouping* app = app_with_id(input, *id);
      if (app == nullptr) continue;
      std::string key = text::ascii_lowercase(*id);
      referred.insert(key);
      if (group_index_of_bundle(index, *id)) continue;
      if (!taken.insert(std::move(key)).second) continue;
      members.push_back(app->bundle_id);
    }

    if (group.group) {
      auto position = group_key_position(*group.group);
      if (!position || *position < 1 || *position > input.groups.size()) continue;
      const AppIdentityGroup& existing = input.groups[*position - 1];
      const std::size_t room = existing.member_bundle_ids.size() >= kMaxGroupMembers
                                   ? 0
                                   : kMaxGroupMembers - existing.member_bundle_ids.size();
      if (members.size() > room) members.resize(room);
      if (members.empty()) continue;
      out.push_back({existing.group_id, existing.name, existing.primary_bundle_id, std::move(members)});
      continue;
    }

    if (members.size() > kMaxGroupMembers) members.resize(kMaxGroupMembers);
    std::string name = suggested_name(group.name);
    std::string primary;
    if (!members.empty()) {
      const std::string* named = group.primary ? input.app_numbers.text_of(*group.primary) : nullptr;
      if (named && app_with_id(input, *named) && !starts_migrated(*named) &&
          std::find(members.begin(), members.end(), *named) != members.end()) {
        primary = *named;
      } else {
        const AppForGrouping* best = nullptr;
        for (const AppForGrouping& app : input.apps) {
          if (starts_migrated(app.bundle_id)) continue;
          if (std::find(members.begin(), members.end(), app.bundle_id) == members.end()) continue;
          if (best == nullptr || app.usage_seconds >= best->usage_seconds) best = &app;
        }
        primary = best ? best->bundle_id : members.front();
      }
    }
    if (members.size() == 1 && referred.size() == 1) {
      const AppForGrouping* app = app_with_id(input, members.front());
      const std::string display(text::trim_unicode(app->name));
      if (starts_migrated(app->bundle_id) || char_count(name) >= char_count(display) ||
          squeezed_lower(name) == squeezed_lower(display)) {
        continue;
      }
    } else if (members.size() < 2) {
      continue;
    }
    if (name.empty()) continue;
    out.push_back({std::nullopt, std::move(name), std::move(primary), std::move(members)});
  }
  return out;
}

}  // namespace sorvane::user

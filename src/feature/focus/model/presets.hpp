#pragma once
// Starter presets of applications and small identity lookups.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvane::focus {

struct StarterPreset {
  std::string_view category;
  std::string_view id;
  std::string_view name;
  std::string_view color;
  std::string_view icon;
  std::span<const std::string_view> executables;
};

// The four presets in lookup order.
std::span<const StarterPreset> starter_presets();

// The preset of an identity's executable file name; none for excluded and
// unknown executables. Callers show "unknown" for none.
const StarterPreset* app_category_of(std::string_view identity);

struct StarterPresetEntry {
  std::string bundle_id;  // trimmed, lower case
  std::string display_name;
  std::string preset_id;
  bool operator==(const StarterPresetEntry&) const = default;
};
// (bundle_id, display name) pairs that have a preset, in order.
std::vector<StarterPresetEntry> starter_preset_entries(const std::vector<std::pair<std::string, std::string>>& apps);

// The only target of a key (trimmed, lower-cased), none for none or several.
std::optional<std::string> sole_merge_target(const std::map<std::string, std::set<std::string>>& merges,
                                             std::string_view key);

// bundle_id → display name; a later row replaces an earlier one.
std::unordered_map<std::string, std::string> display_name_map(
    const std::vector<std::pair<std::string, std::string>>& rows);


}  // namespace sorvane::focus

#pragma once
// The vocabulary of the per-account "settings.toml": its twelve keys, their
// kinds and labels, the value of one key, how values compare and are
// written, and how a text is parsed and checked. Pure: no file, store or
// lock is touched here.

#include "kernel/toml/toml.hpp"
#include "kernel/ui_language/ui_language.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::settings_file {

using ui_language::UiLanguage;

struct Flag {
  bool value = false;
  bool operator==(const Flag&) const = default;
};
struct Number {
  double value = 0;
  bool operator==(const Number&) const = default;
};
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
// Minutes after midnight, 0 to 1440; none when not set.
struct Time {
  std::optional<std::uint32_t> minutes;
  bool operator==(const Time&) const = default;
};
using SettingValue = std::variant<Flag, Number, Text, Time>;

enum class KindTag : std::uint8_t { flag, choice, number, text, time };

struct SettingKind {
  KindTag tag = KindTag::flag;
  std::span<const std::string_view> options;  // choice
  double min = 0;                             // number, inclusive
  double max = 0;
  bool whole_numbers = false;
  std::size_t max_chars = 0;  // text, in Unicode scalar values
  bool may_be_empty = false;  // time
  bool allow_24 = false;
  bool whole_hours = false;
};

enum class SettingsGroup : std::uint8_t { appearance = 0, calendar = 1, pomodoro = 2, account_notifications = 3 };
inline constexpr std::size_t kGroupCount = 4;

struct SettingsField {
  SettingKind kind;
  std::string_view key;
  std::string_view label_zh;
  std::string_view label_en;
  std::string_view label_ja;
  SettingsGroup group;

  std::string_view label(UiLanguage language) const;
};

// The schema, in the order the file shows the keys.
extern const std::array<SettingsField, 12> kSettingsFields;
// Keys that are settings no more: accepted and ignored.
extern const std::array<std::string_view, 2> kRetiredSettingsKeys;

// Key text to value, keys in byte order.
using SettingsValues = std::map<std::string, SettingValue, std::less<>>;

struct SettingsError {
  std::string key;
  std::string message;
  bool operator==(const SettingsError&) const = default;
};

struct ParsedSettings {
  SettingsValues values;
  std::vector<SettingsError> errors;
};

const SettingsField* find_settings_field(std::string_view key);

// The leaves of `table`, depth first, each level in byte order of its keys.
void flatten_settings_table(const toml::table& table, std::string_view prefix,
                            std::vector<std::pair<std::string, const toml::node*>>& out);

// The valid values and the per-key errors; fails as a whole with the
// reader's bare message when the text is not TOML.
std::expected<ParsedSettings, std::string> parse_settings_document(std::string_view text, UiLanguage language);

// The TOML text after " = ": numbers at two decimals at most (the whole
// ones without a fraction), times as "HH:MM".
std::string render_setting_value(const SettingValue& value);
// Numbers compare by their written form.
bool setting_values_equal(const SettingValue& a, const SettingValue& b);

// The diagnostic form: Bool(true), Number(0.5), Text("x"), Clock(Some(480)).
std::string debug_form(const SettingValue& value);

// The payload of a key of a group's planned values; the key followed by
// " planned without a flag: " (and likewise) and the value found, if any,
// when it is missing or of another kind.
std::expected<bool, std::string> planned_flag(const SettingsValues& values, std::string_view key);
std::expected<std::string, std::string> planned_text(const SettingsValues& values, std::string_view key);
std::expected<std::optional<std::uint32_t>, std::string> planned_time(const SettingsValues& values,
                                                                     std::string_view key);
std::expected<double, std::string> planned_number(const SettingsValues& values, std::string_view key);

}  // namespace sorvane::settings_file

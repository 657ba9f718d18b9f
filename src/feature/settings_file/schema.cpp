#include "feature/settings_file/schema.hpp"

#include "kernel/json/errors.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/toml/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sorvane::settings_file {
namespace {

using Localized = ui_language::Localized;

constexpr std::array<std::string_view, 4> kLanguages = {"system", "zh-CN", "en-US", "ja-JP"};

constexpr Localized kUnknownKey = {"没有这项设置", "is not a known setting", "この設定はありません"};
constexpr Localized kFlagMessage = {"应为 true 或 false", "must be true or false", "true か false にしてください"};
constexpr Localized kChoiceMessage = {"不是可选的值", "is not one of the allowed values", "選べる値ではありません"};
constexpr Localized kNumberMessage = {"超出范围", "is out of range", "範囲外です"};
constexpr Localized kTextMessage = {"应为不超过上限的文字", "must be text within the length limit",
                                    "文字数の上限を超えています"};
constexpr Localized kTimeMessage = {R"(应为 "HH:MM" 格式的时间)", R"(must be a time as "HH:MM")",
                                    R"("HH:MM" 形式の時刻にしてください)"};
constexpr Localized kHourMessage = {R"(应为整点时间，如 "08:00")", R"(must be on the hour, e.g. "08:00")",
                                    R"(正時で入力してください（例 "08:00"）)"};

constexpr SettingKind flag_kind() { return {KindTag::flag}; }
constexpr SettingKind number_kind(double min, double max, bool whole) {
  SettingKind k{KindTag::number};
  k.min = min;
  k.max = max;
  k.whole_numbers = whole;
  return k;
}
constexpr SettingKind time_kind(bool may_be_empty, bool allow_24, bool whole_hours) {
  SettingKind k{KindTag::time};
  k.may_be_empty = may_be_empty;
  k.allow_24 = allow_24;
  k.whole_hours = whole_hours;
  return k;
}
constexpr SettingKind text_kind(std::size_t max_chars) {
  SettingKind k{KindTag::text};
  k.max_chars = max_chars;
  return k;
}
constexpr SettingKind choice_kind(std::span<const std::string_view> options) {
  SettingKind k{KindTag::choice};
  k.options = options;
  return k;
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> integer_text(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::string digits = negative ? "-" + std::string(s) : std::string(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<Time> time_of(std::string_view s, const SettingKind& kind) {
  if (s.empty()) return kind.may_be_empty ? std::optional(Time{}) : std::nullopt;
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view hours = s.substr(0, colon);
  std::string_view minutes = s.substr(colon + 1);
  if (hours.empty() || hours.size() > 2 || !all_digits(hours)) return std::nullopt;
  if (minutes.size() != 2 || !all_digits(minutes)) return std::nullopt;
  const unsigned h = static_cast<unsigned>(std::stoi(std::string(hours)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(minutes)));
  if (m > 59) return std::nullopt;
  const unsigned value = h * 60 + m;
  if (value > (kind.allow_24 ? 1440u : 1439u)) return std::nullopt;
  if (kind.whole_hours && value % 60 != 0) return std::nullopt;
  return Time{value};
}

// The value a TOML node gives for a field, or the kind's message.
std::expected<SettingValue, std::string_view> validate(const SettingsField& field, const toml::node& node,
                                                       UiLanguage language) {
  const SettingKind& kind = field.kind;
  switch (kind.tag) {
    case KindTag::flag:
      if (node.is_boolean()) return Flag{node.as_boolean()->get()};
      return std::unexpected(ui_language::pick(kFlagMessage, language));
    case KindTag::choice: {
      std::string text;
      if (node.is_string()) {
        text = text::trim_unicode(node.as_string()->get());
      } else if (node.is_integer()) {
        text = std::to_string(node.as_integer()->get());
      } else {
        return std::unexpected(ui_language::pick(kChoiceMessage, language));
      }
      for (std::string_view option : kind.options) {
        if (text == option) return Text{std::move(text)};
      }
      return std::unexpected(ui_language::pick(kChoiceMessage, language));
    }
    case KindTag::number: {
      std::optional<double> x;
      if (node.is_integer()) {
        x = static_cast<double>(node.as_integer()->get());
      } else if (node.is_floating_point() && !kind.whole_numbers) {
        x = node.as_floating_point()->get();
      } else if (node.is_string() && kind.whole_numbers) {
        if (auto n = integer_text(text::trim_unicode(node.as_string()->get()))) x = static_cast<double>(*n);
      }
      if (!x || !std::isfinite(*x) || *x < kind.min || *x > kind.max) {
        return std::unexpected(ui_language::pick(kNumberMessage, language));
      }
      return Number{*x};
    }
    case KindTag::text: {
      if (node.is_string()) {
        std::string_view trimmed = text::trim_unicode(node.as_string()->get());
        const std::size_t n = char_count(trimmed);
        if (n >= 1 && n <= kind.max_chars) return Text{std::string(trimmed)};
      }
      return std::unexpected(ui_language::pick(kTextMessage, language));
    }
    case KindTag::time: {
      const Localized& message = kind.whole_hours ? kHourMessage : kTimeMessage;
      if (!node.is_string()) return std::unexpected(ui_language::pick(message, language));
      auto t = time_of(text::trim_unicode(node.as_string()->get()), kind);
      if (!t) return std::unexpected(ui_language::pick(message, language));
      return *t;
    }
  }
  return std::unexpected(std::string_view());
}

void append_two_digits(std::string& out, unsigned n) {
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

template <class T>
std::expected<const T*, std::string> planned(const SettingsValues& values, std::string_view key,
                                             std::string_view without) {
  auto it = values.find(key);
  if (it != values.end()) {
    if (const T* v = std::get_if<T>(&it->second)) return v;
  }
  std::string message = std::string(key) + std::string(without);
  if (it != values.end()) message += debug_form(it->second);
  return std::unexpected(std::move(message));
}

}  // namespace

const std::array<SettingsField, 12> kSettingsFields = {{
    {choice_kind(kLanguages), "device.appearance.language", "界面语言：system（跟随系统）、zh-CN、en-US、ja-JP",
     "Interface language: system, zh-CN, en-US, ja-JP", "表示言語：system（システムに合わせる）、zh-CN、en-US、ja-JP",
     SettingsGroup::appearance},
    {number_kind(0.2, 1.0, false), "device.appearance.opacity", "悬浮窗不透明度，0.2–1.0",
     "Floating window opacity, 0.2–1.0", "フローティングウィンドウの不透明度、0.2–1.0", SettingsGroup::appearance},
    {flag_kind(), "device.calendar.reminders", "在这台设备上提醒日程", "Show schedule reminders on this device",
     "このデバイスで予定を通知する", SettingsGroup::calendar},
    {time_kind(true, false, false), "device.calendar.quiet_start",
     R"(免打扰开始时间，如 "22:00"；留空表示不设免打扰（开始与结束须同时填写或同时留空）)",
     R"(Quiet hours start, e.g. "22:00"; empty for none (set both ends or neither))",
     R"(おやすみ時間の開始（例 "22:00"）。空欄で設定なし（開始と終了は両方入力するか両方空欄）)", SettingsGroup::calendar},
    {time_kind(true, false, false), "device.calendar.quiet_end", R"(免打扰结束时间，如 "08:00")",
     R"(Quiet hours end, e.g. "08:00")", R"(おやすみ時間の終了（例 "08:00"）)", SettingsGroup::calendar},
    {time_kind(false, false, true), "device.calendar.visible_start", R"(日视图从几点开始显示，整点，如 "08:00")",
     R"(Day view starts at, on the hour, e.g. "08:00")", R"(日表示の開始時刻（正時、例 "08:00"）)",
     SettingsGroup::calendar},
    {time_kind(false, true, true), "device.calendar.visible_end", R"(日视图显示到几点，整点，最晚 "24:00")",
     R"(Day view ends at, on the hour, at most "24:00")", R"(日表示の終了時刻（正時、最大 "24:00"）)",
     SettingsGroup::calendar},
    {number_kind(5, 180, true), "device.pomodoro.minutes", "番茄钟时长（分钟），5 到 180",
     "Pomodoro length in minutes, 5 to 180", "ポモドーロの長さ（分）、5〜180", SettingsGroup::pomodoro},
    {number_kind(1, 60, true), "device.pomodoro.short_break", "短休息（分钟），1 到 60",
     "Short break in minutes, 1 to 60", "短い休憩（分）、1〜60", SettingsGroup::pomodoro},
    {number_kind(1, 60, true), "device.pomodoro.long_break", "长休息（分钟），1 到 60",
     "Long break in minutes, 1 to 60", "長い休憩（分）、1〜60", SettingsGroup::pomodoro},
    {text_kind(50), "device.pomodoro.label", "番茄钟名称，最多 50 个字", "Pomodoro name, up to 50 characters",
     "ポモドーロの名前（50 文字まで）", SettingsGroup::pomodoro},
    {flag_kind(), "account.notifications.pomodoro_complete", "番茄钟专注结束时提醒",
     "Alert when a Pomodoro focus session ends", "ポモドーロの集中終了時に通知", SettingsGroup::account_notifications},
}};

const std::array<std::string_view, 2> kRetiredSettingsKeys = {"account.notifications.daily_summary",
                                                              "account.notifications.focus_app_switch"};

std::string_view SettingsField::label(UiLanguage language) const {
  switch (language) {
    case UiLanguage::simplified_chinese: return label_zh;
    case UiLanguage::english: return label_en;
    case UiLanguage::japanese: break;
  }
  return label_ja;
}

const SettingsField* find_settings_field(std::string_view key) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

void flatten_settings_table(const toml::table& table, std::string_view prefix,
                            std::vector<std::pair<std::string, const toml::node*>>& out) {
  for (auto&& [name, node] : table) {
    std::string full = prefix.empty() ? std::string(name.str()) : std::string(prefix) + "." + std::string(name.str());
    if (const toml::table* sub = node.as_table()) {
      flatten_settings_table(*sub, full, out);
    } else {
      out.emplace_back(std::move(full), &node);
    }
  }
}

std::expected<ParsedSettings, std::string> parse_settings_document(std::string_view text, UiLanguage language) {
  auto table = toml_io::parse(text);
  if (!table) return std::unexpected(std::move(table.error().message));
  std::vector<std::pair<std::string, const toml::node*>> pairs;
  flatten_settings_table(*table, "", pairs);
  ParsedSettings parsed;
  for (auto& [key, node] : pairs) {
    if (std::find(kRetiredSettingsKeys.begin(), kRetiredSettingsKeys.end(), key) != kRetiredSettingsKeys.end()) {
      continue;
    }
    const SettingsField* field = find_settings_field(key);
    if (field == nullptr) {
      parsed.errors.push_back({std::move(key), std::string(ui_language::pick(kUnknownKey, language))});
      continue;
    }
    auto value = validate(*field, *node, language);
    if (value) {
      parsed.values.insert_or_assign(std::string(field->key), std::move(*value));
    } else {
      parsed.errors.push_back({std::move(key), std::string(value.error())});
    }
  }
  return parsed;
}

std::string render_setting_value(const SettingValue& value) {
  std::string out;
  if (const Flag* f = std::get_if<Flag>(&value)) {
    out = f->value ? "true" : "false";
  } else if (const Number* n = std::get_if<Number>(&value)) {
    // Fixed notation, correctly rounded from the float's exact value.
    char buf[400];
    const bool whole = std::isfinite(n->value) && std::trunc(n->value) == n->value;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n->value, std::chars_format::fixed, whole ? 0 : 2);
    out.assign(buf, end);
    if (!whole && out.find('.') != std::string::npos) {
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
    }
  } else if (const Text* t = std::get_if<Text>(&value)) {
    if (!toml_io::append_string(out, t->value)) out = "\"\"";
  } else if (const Time* time = std::get_if<Time>(&value)) {
    out += '"';
    if (time->minutes) {
      append_two_digits(out, *time->minutes / 60);
      out += ':';
      append_two_digits(out, *time->minutes % 60);
    }
    out += '"';
  }
  return out;
}

bool setting_values_equal(const SettingValue& a, const SettingValue& b) {
  if (a.index() != b.index()) return false;
  if (std::holds_alternative<Number>(a)) return render_setting_value(a) == render_setting_value(b);
  return a == b;
}

std::string debug_form(const SettingValue& value) {
  if (const Flag* f = std::get_if<Flag>(&value)) return std::string("Bool(") + (f->value ? "true" : "false") + ")";
  if (const Number* n = std::get_if<Number>(&value)) {
    std::string out = "Number(";
    toml_io::append_float(out, n->value);
    return out + ")";
  }
  if (const Text* t = std::get_if<Text>(&value)) return "Text(" + json::debug_quote(t->value) + ")";
  const Time& t = std::get<Time>(value);
  return t.minutes ? "Clock(Some(" + std::to_string(*t.minutes) + "))" : "Clock(None)";
}

std::expected<bool, std::string> planned_flag(const SettingsValues& values, std::string_view key) {
  auto v = planned<Flag>(values, key, " planned without a flag: ");
  if (!v) return std::unexpected(std::move(v.error()));
  return (*v)->value;
}

std::expected<std::string, std::string> planned_text(const SettingsValues& values, std::string_view key) {
  auto v = planned<Text>(values, key, " planned without text: ");
  if (!v) return std::unexpected(std::move(v.error()));
  return (*v)->value;
}

std::expected<std::optional<std::uint32_t>, std::string> planned_time(const SettingsValues& values,
                                                                     std::string_view key) {
  auto v = planned<Time>(values, key, " planned without a time: ");
  if (!v) return std::unexpected(std::move(v.error()));
  return (*v)->minutes;
}

std::expected<double, std::string> planned_number(const SettingsValues& values, std::string_view key) {
  auto v = planned<Number>(values, key, " planned without a number: ");
  if (!v) return std::unexpected(std::move(v.error()));
  return (*v)->value;
}

}  // namespace sorvane::settings_file

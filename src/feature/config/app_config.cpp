#include "feature/config/app_config.hpp"

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/toml/writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace sorvane::config {
namespace {

using toml_io::Table;

// Unicode scalar values of valid UTF-8.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A table's values by key, or an array's by position in the declared key
// order (missing trailing elements read as absent).
class Fields {
 public:
  static std::optional<Fields> of(const toml::node& node) {
    if (node.is_table() || node.is_array()) return Fields(node);
    return std::nullopt;
  }
  const toml::node* get(std::size_t index, std::string_view key) const {
    if (const toml::table* t = node_->as_table()) return t->get(key);
    const toml::array& a = *node_->as_array();
    return index < a.size() ? a.get(index) : nullptr;
  }

 private:
  explicit Fields(const toml::node& node) : node_(&node) {}
  const toml::node* node_;
};

std::optional<std::string> string_of(const toml::node* n) {
  if (n == nullptr || !n->is_string()) return std::nullopt;
  return n->as_string()->get();
}

// A float, or an integer turned into one.
std::optional<double> number_of(const toml::node* n) {
  if (n == nullptr) return std::nullopt;
  if (n->is_floating_point()) return n->as_floating_point()->get();
  if (n->is_integer()) return static_cast<double>(n->as_integer()->get());
  return std::nullopt;
}

std::optional<std::vector<std::string>> strings_of(const toml::node* n) {
  if (n == nullptr || !n->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const toml::node& e : *n->as_array()) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string()->get());
  }
  return out;
}

template <class I>
std::optional<I> integer_of(const toml::node* n) {
  if (n == nullptr || !n->is_integer()) return std::nullopt;
  const std::int64_t v = n->as_integer()->get();
  if (!std::in_range<I>(v)) return std::nullopt;
  return static_cast<I>(v);
}

std::unexpected<Damage> damaged(std::string reason) { return std::unexpected(Damage{std::move(reason)}); }

// ---- appearance ------------------------------------------------------------

constexpr std::array<std::string_view, 8> kThemeKeys = {"accent",     "canvas",     "surface",    "secondary",
                                                        "secondary_accent", "highlight", "foreground",
                                                        "accent_foreground"};

std::optional<CustomThemeConfig> read_theme(const toml::node* n) {
  if (n == nullptr) return std::nullopt;
  auto fields = Fields::of(*n);
  if (!fields) return std::nullopt;
  CustomThemeConfig theme;
  std::string* required[] = {&theme.accent, &theme.canvas, &theme.surface};
  for (std::size_t i = 0; i < 3; ++i) {
    auto s = string_of(fields->get(i, kThemeKeys[i]));
    if (!s) return std::nullopt;
    *required[i] = std::move(*s);
  }
  std::optional<std::string>* optional[] = {&theme.secondary, &theme.secondary_accent, &theme.highlight,
                                            &theme.foreground, &theme.accent_foreground};
  for (std::size_t i = 0; i < 5; ++i) {
    const toml::node* c = fields->get(3 + i, kThemeKeys[3 + i]);
    if (c == nullptr) continue;
    auto s = string_of(c);
    if (!s) return std::nullopt;
    *optional[i] = std::move(*s);
  }
  return theme;
}

std::vector<ThemePresetConfig> read_presets(const toml::node* n) {
  std::vector<ThemePresetConfig> kept;
  if (n == nullptr || !n->is_array()) return kept;
  for (const toml::node& element : *n->as_array()) {
    auto fields = Fields::of(element);
    if (!fields) continue;
    auto id = string_of(fields->get(0, "id"));
    auto name = string_of(fields->get(1, "name"));
    auto theme = read_theme(fields->get(2, "theme"));
    if (!id || !name || !theme) continue;
    auto valid = validate_theme_preset(ThemePresetConfig{std::move(*id), std::move(*name), std::move(*theme)});
    if (!valid || kept.size() >= kMaxThemePresets) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const auto& p) { return p.id == valid->id; })) continue;
    kept.push_back(std::move(*valid));
  }
  return kept;
}

std::expected<AppearanceConfig, Damage> read_appearance(const toml::node& node) {
  auto fields = Fields::of(node);
  if (!fields) return damaged("appearance is not a table");
  AppearanceConfig a;
  if (const toml::node* n = fields->get(0, "skin_id")) {
    auto s = string_of(n);
    if (!s) return damaged("appearance.skin_id is not a string");
    a.skin_id = std::move(*s);
  }
  if (const toml::node* n = fields->get(1, "reward_scene_id")) {
    auto s = string_of(n);
    if (!s) return damaged("appearance.reward_scene_id is not a string");
    a.reward_scene_id = std::move(*s);
  }
  if (const toml::node* n = fields->get(2, "opacity")) {
    auto x = number_of(n);
    if (!x) return damaged("appearance.opacity is not a number");
    a.opacity = *x;
  }
  if (auto s = string_of(fields->get(3, "locale"))) {
    if (*s == "system" || *s == "zh-CN" || *s == "en-US" || *s == "ja-JP") a.locale = std::move(*s);
  }
  if (string_of(fields->get(4, "toolbox_entry")) == "sidebar") a.toolbox_entry = ToolboxEntry::sidebar;
  a.custom_theme = read_theme(fields->get(5, "custom_theme"));
  if (const toml::node* n = fields->get(6, "room_interaction_quiet"); n && n->is_boolean()) {
    a.room_interaction_quiet = n->as_boolean()->get();
  }
  if (auto x = number_of(fields->get(7, "ui_scale"))) a.ui_scale = snap_ui_scale(*x);
  if (const toml::node* n = fields->get(8, "ui_scale_mode_auto"); n && n->is_boolean()) {
    a.ui_scale_mode_auto = n->as_boolean()->get();
  }
  a.theme_presets = read_presets(fields->get(9, "theme_presets"));
  return a;
}

void apply_appearance_load_rules(AppearanceConfig& a) {
  if (a.custom_theme) {
    auto valid = validate_custom_theme_colors(*a.custom_theme);
    a.custom_theme = valid ? std::optional(std::move(*valid)) : std::nullopt;
  }
  if (a.skin_id == "custom" && !a.custom_theme) a.skin_id = "default";
}

// ---- floating, pins, main window ----------------------------------------------

std::expected<FloatingConfig, Damage> read_floating(const toml::node& node) {
  auto fields = Fields::of(node);
  if (!fields) return damaged("floating is not a table");
  FloatingConfig f;
  bool* flags[] = {&f.visible, &f.topmost};
  constexpr std::string_view flag_keys[] = {"visible", "topmost"};
  for (std::size_t i = 0; i < 2; ++i) {
    if (const toml::node* n = fields->get(i, flag_keys[i])) {
      if (!n->is_boolean()) return damaged("floating." + std::string(flag_keys[i]) + " is not a boolean");
      *flags[i] = n->as_boolean()->get();
    }
  }
  std::optional<double>* coords[] = {&f.x, &f.y};
  constexpr std::string_view coord_keys[] = {"x", "y"};
  for (std::size_t i = 0; i < 2; ++i) {
    if (const toml::node* n = fields->get(2 + i, coord_keys[i])) {
      auto x = number_of(n);
      if (!x) return damaged("floating." + std::string(coord_keys[i]) + " is not a number");
      *coords[i] = *x;
    }
  }
  if (const toml::node* n = fields->get(4, "dock_edge")) {
    auto s = string_of(n);
    if (!s) return damaged("floating.dock_edge is not a string");
    f.dock_edge = std::move(*s);
  }
  return f;
}

std::expected<FloatPins, Damage> read_floatpins(const toml::node& node) {
  if (!node.is_table()) return damaged("floatpins is not a table");
  FloatPins pins;
  for (auto&& [key, value] : *node.as_table()) {
    auto list = strings_of(&value);
    if (!list) return damaged("a floatpins entry is not an array of strings");
    pins.emplace(std::string(key.str()), std::move(*list));
  }
  return pins;
}

std::optional<MainWindowConfig> read_main_window(const toml::node& node) {
  auto fields = Fields::of(node);
  if (!fields) return std::nullopt;
  auto x = integer_of<std::int32_t>(fields->get(0, "x"));
  auto y = integer_of<std::int32_t>(fields->get(1, "y"));
  auto width = integer_of<std::uint32_t>(fields->get(2, "width"));
  auto height = integer_of<std::uint32_t>(fields->get(3, "height"));
  auto scale = number_of(fields->get(4, "scale"));
  if (!x || !y || !width || !height || !scale) return std::nullopt;
  MainWindowConfig m{*x, *y, *width, *height, *scale, false};
  if (const toml::node* n = fields->get(5, "maximized")) {
    if (!n->is_boolean()) return std::nullopt;
    m.maximized = n->as_boolean()->get();
  }
  return m;
}

// ---- tracking --------------------------------------------------------------

constexpr std::string_view kTrackingKeys[] = {
    "detect_audio_output_active", "detect_audio_input_active", "screenshot_enabled",
    "screenshot_filter_mode",     "screenshot_policy_version", "screenshot_blacklist",
    "screenshot_whitelist",       "screenshot_consent_version", "screenshot_storage",
    "document_apps_enabled",      "document_apps_disabled",    "window_title_apps_on",
    "window_title_apps_off"};

std::expected<ScreenshotStoragePreference, Damage> read_storage_entry(const toml::node& node) {
  auto fields = Fields::of(node);
  if (!fields) return damaged("a screenshot_storage entry is not a table");
  auto root = string_of(fields->get(0, "active_root"));
  if (!root) return damaged("a screenshot_storage entry has no active_root string");
  ScreenshotStoragePreference p{std::move(*root), {}};
  if (const toml::node* n = fields->get(1, "read_roots")) {
    auto roots = strings_of(n);
    if (!roots) return damaged("a screenshot_storage entry's read_roots is not an array of strings");
    p.read_roots = std::move(*roots);
  }
  return p;
}

std::expected<TrackingConfig, Damage> read_tracking(const toml::node& node) {
  if (!node.is_table()) return damaged("tracking is not a table");
  const toml::table& t = *node.as_table();
  TrackingConfig c;
  c.screenshot_policy_version = 0;  // a table written before the policy had versions
  bool* flags[] = {&c.detect_audio_output_active, &c.detect_audio_input_active, &c.screenshot_enabled};
  for (std::size_t i = 0; i < 3; ++i) {
    if (const toml::node* n = t.get(kTrackingKeys[i])) {
      if (!n->is_boolean()) return damaged("tracking." + std::string(kTrackingKeys[i]) + " is not a boolean");
      *flags[i] = n->as_boolean()->get();
    }
  }
  if (const toml::node* n = t.get("screenshot_filter_mode")) {
    c.screenshot_filter_mode = n->is_string() ? filter_mode_of(n->as_string()->get()) : ScreenshotFilterMode::unknown;
  }
  for (auto [key, field] : {std::pair{kTrackingKeys[4], &c.screenshot_policy_version},
                            std::pair{kTrackingKeys[7], &c.screenshot_consent_version}}) {
    if (const toml::node* n = t.get(key)) {
      auto v = integer_of<std::uint32_t>(n);
      if (!v) return damaged("tracking." + std::string(key) + " is not a 32-bit unsigned integer");
      *field = *v;
    }
  }
  for (auto [key, list] : {std::pair{kTrackingKeys[5], &c.screenshot_blacklist},
                           std::pair{kTrackingKeys[6], &c.screenshot_whitelist},
                           std::pair{kTrackingKeys[9], &c.document_apps_enabled},
                           std::pair{kTrackingKeys[10], &c.document_apps_disabled},
                           std::pair{kTrackingKeys[11], &c.window_title_apps_on},
                           std::pair{kTrackingKeys[12], &c.window_title_apps_off}}) {
    if (const toml::node* n = t.get(key)) {
      auto v = strings_of(n);
      if (!v) return damaged("tracking." + std::string(key) + " is not an array of strings");
      *list = std::move(*v);
    }
  }
  if (const toml::node* n = t.get("screenshot_storage")) {
    if (!n->is_table()) return damaged("tracking.screenshot_storage is not a table");
    for (auto&& [user, entry] : *n->as_table()) {
      auto pref = read_storage_entry(entry);
      if (!pref) return std::unexpected(std::move(pref.error()));
      c.screenshot_storage.emplace(std::string(user.str()), std::move(*pref));
    }
  }
  for (auto&& [key, value] : t) {
    if (std::find(std::begin(kTrackingKeys), std::end(kTrackingKeys), key.str()) == std::end(kTrackingKeys)) {
      c.kept.insert(key, value);
    }
  }
  return c;
}

// ---- alerts ----------------------------------------------------------------

AlertsConfig read_alerts_section(const toml::node& node) {
  AlertsConfig a;
  if (!node.is_table()) return a;
  const toml::table& t = *node.as_table();
  if (auto s = string_of(t.get("style"))) a.style = std::move(*s);
  if (const toml::node* n = t.get("volume"); n && n->is_integer()) {
    a.volume = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n->as_integer()->get(), 0, 100));
  }
  std::pair<std::string_view, bool*> switches[] = {
      {"timer_alerts", &a.timer_alerts},     {"pomodoro_break_alert", &a.pomodoro_break_alert},
      {"reminder_alert", &a.reminder_alert}, {"message_popups", &a.message_popups},
      {"popup_friends", &a.popup_friends},   {"popup_activity", &a.popup_activity},
      {"popup_market", &a.popup_market},     {"popup_official", &a.popup_official},
      {"achievement_popup", &a.achievement_popup}};
  for (auto [key, flag] : switches) {
    if (const toml::node* n = t.get(key); n && n->is_boolean()) *flag = n->as_boolean()->get();
  }
  if (auto s = string_of(t.get("pomodoro_sound"))) a.pomodoro_sound = std::move(*s);
  if (auto s = string_of(t.get("reminder_sound"))) a.reminder_sound = std::move(*s);
  if (auto s = string_of(t.get("calendar_sound"))) a.calendar_sound = std::move(*s);
  a.pomodoro_break_sound = string_of(t.get("pomodoro_break_sound")).value_or(a.pomodoro_sound);
  if (const toml::node* n = t.get("custom_sound"); n && n->is_table() && !n->as_table()->empty()) {
    if (auto file = string_of(n->as_table()->get("file"))) {
      a.custom_sound = CustomSound{std::move(*file), string_of(n->as_table()->get("name")).value_or("")};
    }
  }
  return normalize_alerts_config(std::move(a));
}

// ---- writing ---------------------------------------------------------------

void write_theme(Table& t, const CustomThemeConfig& theme) {
  t.set("accent", theme.accent);
  t.set("canvas", theme.canvas);
  t.set("surface", theme.surface);
  const std::optional<std::string>* optional[] = {&theme.secondary, &theme.secondary_accent, &theme.highlight,
                                                  &theme.foreground, &theme.accent_foreground};
  for (std::size_t i = 0; i < 5; ++i) {
    if (*optional[i]) t.set(std::string(kThemeKeys[3 + i]), **optional[i]);
  }
}

void write_appearance(Table& t, const AppearanceConfig& a) {
  t.set("skin_id", a.skin_id);
  t.set("reward_scene_id", a.reward_scene_id);
  t.set("opacity", a.opacity);
  t.set("locale", a.locale);
  t.set("toolbox_entry", a.toolbox_entry == ToolboxEntry::sidebar ? "sidebar" : "floating");
  if (a.custom_theme) write_theme(t.table("custom_theme"), *a.custom_theme);
  t.set("room_interaction_quiet", a.room_interaction_quiet);
  t.set("ui_scale", a.ui_scale);
  if (a.ui_scale_mode_auto) t.set("ui_scale_mode_auto", *a.ui_scale_mode_auto);
  for (const auto& preset : a.theme_presets) {
    Table& p = t.push_table("theme_presets");
    p.set("id", preset.id);
    p.set("name", preset.name);
    write_theme(p.table("theme"), preset.theme);
  }
}

void write_tracking(Table& t, const TrackingConfig& c) {
  t.set("detect_audio_output_active", c.detect_audio_output_active);
  t.set("detect_audio_input_active", c.detect_audio_input_active);
  t.set("screenshot_enabled", c.screenshot_enabled);
  t.set("screenshot_filter_mode", std::string(filter_mode_name(c.screenshot_filter_mode)));
  t.set("screenshot_policy_version", c.screenshot_policy_version);
  t.set("screenshot_blacklist", toml_io::string_array(c.screenshot_blacklist));
  t.set("screenshot_whitelist", toml_io::string_array(c.screenshot_whitelist));
  t.set("screenshot_consent_version", c.screenshot_consent_version);
  Table& storage = t.table("screenshot_storage");
  for (const auto& [user, pref] : c.screenshot_storage) {
    Table& entry = storage.table(user);
    entry.set("active_root", pref.active_root);
    entry.set("read_roots", toml_io::string_array(pref.read_roots));
  }
  t.set("document_apps_enabled", toml_io::string_array(c.document_apps_enabled));
  t.set("document_apps_disabled", toml_io::string_array(c.document_apps_disabled));
  t.set("window_title_apps_on", toml_io::string_array(c.window_title_apps_on));
  t.set("window_title_apps_off", toml_io::string_array(c.window_title_apps_off));
  for (auto&& [key, value] : c.kept) t.keep(std::string(key.str()), value);
}

void write_alerts(Table& t, const AlertsConfig& a) {
  t.set("style", a.style);
  t.set("volume", static_cast<int>(a.volume));
  t.set("pomodoro_sound", a.pomodoro_sound);
  t.set("pomodoro_break_sound", a.pomodoro_break_sound);
  t.set("reminder_sound", a.reminder_sound);
  t.set("calendar_sound", a.calendar_sound);
  if (a.custom_sound) {
    Table& s = t.table("custom_sound");
    s.set("file", a.custom_sound->file);
    s.set("name", a.custom_sound->name);
  }
  t.set("timer_alerts", a.timer_alerts);
  t.set("pomodoro_break_alert", a.pomodoro_break_alert);
  t.set("reminder_alert", a.reminder_alert);
  t.set("message_popups", a.message_popups);
  t.set("popup_friends", a.popup_friends);
  t.set("popup_activity", a.popup_activity);
  t.set("popup_market", a.popup_market);
  t.set("popup_official", a.popup_official);
  t.set("achievement_popup", a.achievement_popup);
}

constexpr std::string_view kRootKeys[] = {"appearance", "floating", "floatpins", "tracking", "alerts", "main_window"};

// The four app lists hold trimmed, lower-case names.
void fold_app_names(std::vector<std::string>& list) {
  for (auto& item : list) item = text::ascii_lowercase(std::string(text::trim_unicode(item)));
}

void dedupe(std::vector<std::string>& list) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  std::vector<std::string> out;
  out.reserve(list.size());
  // `out` never reallocates (reserved), so the views into it stay valid.
  for (auto& item : list) {
    if (seen.contains(item)) continue;
    out.push_back(std::move(item));
    seen.insert(out.back());
  }
  list = std::move(out);
}

}  // namespace

std::expected<AppConfig, Damage> read_app_config(std::string_view text) {
  auto parsed = toml_io::parse(text);
  if (!parsed) {
    return damaged("TOML syntax error at line " + std::to_string(parsed.error().line) + " column " +
                   std::to_string(parsed.error().column));
  }
  const toml::table& root = *parsed;
  AppConfig c;
  if (const toml::node* n = root.get("appearance")) {
    auto a = read_appearance(*n);
    if (!a) return std::unexpected(std::move(a.error()));
    c.appearance = std::move(*a);
  }
  if (const toml::node* n = root.get("floating")) {
    auto f = read_floating(*n);
    if (!f) return std::unexpected(std::move(f.error()));
    c.floating = std::move(*f);
  }
  if (const toml::node* n = root.get("floatpins")) {
    auto p = read_floatpins(*n);
    if (!p) return std::unexpected(std::move(p.error()));
    c.floatpins = std::move(*p);
  }
  if (const toml::node* n = root.get("tracking")) {
    auto t = read_tracking(*n);
    if (!t) return std::unexpected(std::move(t.error()));
    c.tracking = std::move(*t);
  }
  if (const toml::node* n = root.get("alerts")) c.alerts = read_alerts_section(*n);
  if (const toml::node* n = root.get("main_window")) c.main_window = read_main_window(*n);
  for (auto&& [key, value] : root) {
    if (std::find(std::begin(kRootKeys), std::end(kRootKeys), key.str()) == std::end(kRootKeys)) {
      c.kept.insert(key, value);
    }
  }
  normalize_tracking_config(c.tracking);
  apply_appearance_load_rules(c.appearance);
  return c;
}

std::expected<std::string, std::string> serialize_app_config(const AppConfig& c) {
  Table root;
  write_appearance(root.table("appearance"), c.appearance);
  Table& floating = root.table("floating");
  floating.set("visible", c.floating.visible);
  floating.set("topmost", c.floating.topmost);
  if (c.floating.x) floating.set("x", *c.floating.x);
  if (c.floating.y) floating.set("y", *c.floating.y);
  if (c.floating.dock_edge) floating.set("dock_edge", *c.floating.dock_edge);
  if (!c.floatpins.empty()) {
    Table& pins = root.table("floatpins");
    for (const auto& [key, list] : c.floatpins) pins.set(key, toml_io::string_array(list));
  }
  write_tracking(root.table("tracking"), c.tracking);
  write_alerts(root.table("alerts"), c.alerts);
  if (c.main_window) {
    Table& m = root.table("main_window");
    m.set("x", static_cast<std::int64_t>(c.main_window->x));
    m.set("y", static_cast<std::int64_t>(c.main_window->y));
    m.set("width", c.main_window->width);
    m.set("height", c.main_window->height);
    m.set("scale", c.main_window->scale);
    m.set("maximized", c.main_window->maximized);
  }
  for (auto&& [key, value] : c.kept) root.keep(std::string(key.str()), value);
  auto text = toml_io::write(root);
  if (!text) return std::unexpected(std::move(text.error().message));
  return std::move(*text);
}

// ---- appearance checks -----------------------------------------------------------

std::expected<CustomThemeConfig, std::string> validate_custom_theme_colors(const CustomThemeConfig& theme) {
  CustomThemeConfig out = theme;
  auto canonical = [](std::string& colour) {
    std::string c = text::ascii_uppercase(std::string(text::trim_unicode(colour)));
    if (c.size() != 7 || c[0] != '#') return false;
    if (!std::all_of(c.begin() + 1, c.end(), [](char d) { return (d >= '0' && d <= '9') || (d >= 'A' && d <= 'F'); })) {
      return false;
    }
    colour = std::move(c);
    return true;
  };
  bool ok = canonical(out.accent) && canonical(out.canvas) && canonical(out.surface);
  for (auto* optional : {&out.secondary, &out.secondary_accent, &out.highlight, &out.foreground,
                         &out.accent_foreground}) {
    if (ok && *optional) ok = canonical(**optional);
  }
  if (!ok) return std::unexpected(std::string("custom theme colors must be canonical #RRGGBB"));
  return out;
}

std::expected<std::string, std::string> validate_preset_name(std::string_view name) {
  std::string_view trimmed = text::trim_unicode(name);
  const std::size_t n = char_count(trimmed);
  if (n < 1 || n > kMaxPresetNameChars) {
    return std::unexpected("preset name must be 1-" + std::to_string(kMaxPresetNameChars) + " characters");
  }
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto b = static_cast<unsigned char>(trimmed[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = b == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) {
      return std::unexpected(std::string("preset name must not contain control characters"));
    }
  }
  return std::string(trimmed);
}

std::expected<ThemePresetConfig, std::string> validate_theme_preset(const ThemePresetConfig& preset) {
  std::string_view id = text::trim_unicode(preset.id);
  const std::size_t n = char_count(id);
  if (n < 1 || n > kMaxPresetIdChars) return std::unexpected(std::string("preset id must be 1-64 characters"));
  auto name = validate_preset_name(preset.name);
  if (!name) return std::unexpected(std::move(name.error()));
  auto theme = validate_custom_theme_colors(preset.theme);
  if (!theme) return std::unexpected(std::move(theme.error()));
  return ThemePresetConfig{std::string(id), std::move(*name), std::move(*theme)};
}

double snap_ui_scale(double value) {
  if (!std::isfinite(value)) return 1.0;
  double best = std::abs(value - 0.9) < std::abs(value - 0.8) ? 0.9 : 0.8;
  for (double step : {1.0, 1.1, 1.25, 1.5, 1.75}) {
    if (std::abs(value - step) < std::abs(value - best)) best = step;
  }
  return best;
}

// ---- tracking ----------------------------------------------------------------

std::string_view filter_mode_name(ScreenshotFilterMode mode) {
  switch (mode) {
    case ScreenshotFilterMode::blacklist: return "blacklist";
    case ScreenshotFilterMode::whitelist: return "whitelist";
    case ScreenshotFilterMode::global: return "global";
    case ScreenshotFilterMode::unknown: break;
  }
  return "unknown";
}

ScreenshotFilterMode filter_mode_of(std::string_view text) {
  if (text == "blacklist") return ScreenshotFilterMode::blacklist;
  if (text == "whitelist") return ScreenshotFilterMode::whitelist;
  if (text == "global") return ScreenshotFilterMode::global;
  return ScreenshotFilterMode::unknown;
}

ScreenshotFilterMode normalize_tracking_config(TrackingConfig& c) {
  dedupe(c.screenshot_blacklist);
  dedupe(c.screenshot_whitelist);
  for (auto* list : {&c.document_apps_enabled, &c.document_apps_disabled, &c.window_title_apps_on,
                     &c.window_title_apps_off}) {
    fold_app_names(*list);
    dedupe(*list);
  }
  if (c.screenshot_policy_version == 0) {
    if (c.screenshot_filter_mode != ScreenshotFilterMode::unknown) {
      c.screenshot_filter_mode = ScreenshotFilterMode::whitelist;
    }
    c.screenshot_policy_version = 1;
  }
  if (c.screenshot_policy_version != 1 || c.screenshot_filter_mode == ScreenshotFilterMode::unknown ||
      c.screenshot_consent_version != 1) {
    c.screenshot_enabled = false;
  }
  return c.screenshot_filter_mode;
}

// ---- alerts ------------------------------------------------------------------

bool is_known_alert_sound(std::string_view id) {
  static constexpr std::string_view known[] = {
      "none",           "custom",          "sorvane.bell",    "sorvane.chime",  "sorvane.pulse",
      "sorvane.alarm",  "sorvane.marimba", "sorvane.crystal", "windows.notify", "windows.alarm01",
      "windows.alarm02", "windows.alarm03", "windows.calendar"};
  return std::find(std::begin(known), std::end(known), id) != std::end(known);
}

std::optional<std::string> custom_sound_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = text::ascii_lowercase(std::string(file_name.substr(dot + 1)));
  for (std::string_view ok : {"wav", "mp3", "m4a", "aac", "wma", "flac"}) {
    if (ext == ok) return ext;
  }
  return std::nullopt;
}

AlertsConfig normalize_alerts_config(AlertsConfig a) {
  if (a.style != "popup" && a.style != "system") a.style = "system";
  if (a.volume > 100) a.volume = 100;
  if (a.custom_sound) {
    const std::string& f = a.custom_sound->file;
    const bool valid = f.size() > 6 && f.starts_with("custom.") && custom_sound_extension(f) &&
                       f.find_first_of("/\\") == std::string::npos;
    if (!valid) a.custom_sound.reset();
  }
  const std::pair<std::string*, std::string_view> sounds[] = {{&a.pomodoro_sound, "sorvane.bell"},
                                                              {&a.pomodoro_break_sound, "sorvane.bell"},
                                                              {&a.reminder_sound, "sorvane.chime"},
                                                              {&a.calendar_sound, "sorvane.marimba"}};
  for (auto [sound, fallback] : sounds) {
    const bool ok = is_known_alert_sound(*sound) && (*sound != "custom" || a.custom_sound);
    if (!ok) *sound = fallback;
  }
  return a;
}

}  // namespace sorvane::config

#include "kernel/ui_language/ui_language.hpp"

#include <cstdlib>
#include <mutex>

#include "kernel/text/ascii_case.hpp"

namespace sorvane::ui_language {
namespace {

std::mutex g_sources_mutex;
UiLanguageSources g_sources;

// "en_US.UTF-8@euro" -> "en-US"; nothing for the neutral locales.
std::optional<std::string> tag_of_locale(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::string fill_value(std::string_view text, std::string_view value) {
  std::string out;
  while (true) {
    auto at = text.find("{v}");
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    out.append(value);
    text.remove_prefix(at + 3);
  }
  return out;
}

UiLanguage ui_language_of(std::string_view setting, std::optional<std::string_view> os_tag) {
  std::string_view text = setting == "system" ? os_tag.value_or("zh-CN") : setting;
  std::string_view primary = text.substr(0, text.find_first_of("-_"));
  if (text::equals_ignore_ascii_case(primary, "en")) return UiLanguage::english;
  if (text::equals_ignore_ascii_case(primary, "ja")) return UiLanguage::japanese;
  return UiLanguage::simplified_chinese;
}

std::optional<std::string> preferred_os_language(const GetEnv& getenv) {
  auto get = [&](const char* name) -> std::string_view {
    const char* v = getenv ? getenv(name) : std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = get(name);
    if (!locale.empty()) break;
  }
  // The language list counts only when a real locale is chosen, as the
  // message catalogues treat it.
  auto locale_tag = tag_of_locale(locale);
  if (locale_tag) {
    std::string_view list = get("LANGUAGE");
    while (!list.empty()) {
      auto colon = list.find(':');
      if (auto tag = tag_of_locale(list.substr(0, colon))) return tag;
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return locale_tag;
}

void set_ui_language_sources(UiLanguageSources sources) {
  std::lock_guard lock(g_sources_mutex);
  g_sources = std::move(sources);
}

UiLanguage resolve_ui_language(const UiLanguageSources& sources) {
  std::string setting = sources.locale ? sources.locale() : std::string("system");
  std::optional<std::string> os_tag;
  if (setting == "system") {
    os_tag = sources.os_language ? sources.os_language() : preferred_os_language();
  }
  return ui_language_of(setting, os_tag);
}

UiLanguage resolve_ui_language() {
  UiLanguageSources sources;
  {
    std::lock_guard lock(g_sources_mutex);
    sources = g_sources;
  }
  return resolve_ui_language(sources);
}

std::string updated_to_notice(std::string_view version) {
  static constexpr Localized templates = {"已更新到 {v}", "Updated to {v}", "{v} に更新しました"};
  return fill_value(pick(templates, resolve_ui_language()), version);
}

}  // namespace sorvane::ui_language

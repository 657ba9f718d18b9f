#pragma once
// The language of the texts the core writes itself.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::ui_language {

// Also the index into every localised text table.
enum class UiLanguage : std::uint8_t {
  simplified_chinese = 0,  // the fall-back
  english = 1,
  japanese = 2,
};

// One text per language, in UiLanguage order.
using Localized = std::array<std::string_view, 3>;

inline std::string_view pick(const Localized& texts, UiLanguage language) {
  return texts[static_cast<std::size_t>(language)];
}

// `text` with every "{v}" replaced by `value`.
std::string fill_value(std::string_view text, std::string_view value);

// The language for the appearance setting `locale` and the operating
// system's first preferred language tag: "system" (exactly) defers to the
// tag ("zh-CN" without one); the primary subtag (before the first "-" or
// "_", ASCII case ignored) "en" is English, "ja" Japanese, anything else
// Simplified Chinese.
UiLanguage ui_language_of(std::string_view setting, std::optional<std::string_view> os_tag);

using GetEnv = std::function<const char*(const char*)>;

// The first preferred interface language from the environment ("LANGUAGE",
// then "LC_ALL", "LC_MESSAGES", "LANG"), as a tag such as "en-US"; nothing
// when none is set or the locale is "C" or "POSIX".
std::optional<std::string> preferred_os_language(const GetEnv& getenv = nullptr);

struct UiLanguageSources {
  // The appearance setting `locale`, read anew on every call. Empty: "system".
  std::function<std::string()> locale;
  // The operating system's first preferred language. Empty: the environment.
  std::function<std::optional<std::string>()> os_language;
};

// Installs the sources that resolve_ui_language() uses; the device
// configuration installs its reader of `locale` at start-up.
void set_ui_language_sources(UiLanguageSources sources);

UiLanguage resolve_ui_language(const UiLanguageSources& sources);
UiLanguage resolve_ui_language();

// "已更新到 {v}" / "Updated to {v}" / "{v} に更新しました" with the version.
std::string updated_to_notice(std::string_view version);

}  // namespace sorvane::ui_language

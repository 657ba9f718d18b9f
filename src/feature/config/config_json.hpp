#pragma once
// JSON forms of the configuration's records that the pages send and see.

#include "feature/config/app_config.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::config {

// Absent colours are left out; the array form may stop after "surface".
constexpr auto json_form(json::Tag<CustomThemeConfig>) {
  using T = CustomThemeConfig;
  constexpr auto optional = json::defaulted | json::skip_if_none;
  return json::record<T>("CustomThemeConfig", json::field<&T::accent>("accent"), json::field<&T::canvas>("canvas"),
                         json::field<&T::surface>("surface"), json::field<&T::secondary>("secondary", optional),
                         json::field<&T::secondary_accent>("secondary_accent", optional),
                         json::field<&T::highlight>("highlight", optional),
                         json::field<&T::foreground>("foreground", optional),
                         json::field<&T::accent_foreground>("accent_foreground", optional));
}

constexpr auto json_form(json::Tag<ThemePresetConfig>) {
  using T = ThemePresetConfig;
  return json::record<T>("ThemePresetConfig", json::field<&T::id>("id"), json::field<&T::name>("name"),
                         json::field<&T::theme>("theme"));
}

// Any text but the three modes reads as "unknown", never refused.
constexpr auto json_form(json::Tag<ScreenshotFilterMode>) {
  using E = ScreenshotFilterMode;
  return json::unit_enum<E>("ScreenshotFilterMode", {{"blacklist", E::blacklist},
                                                     {"whitelist", E::whitelist},
                                                     {"global", E::global},
                                                     {"unknown", E::unknown}})
      .with_catch_all(E::unknown);
}

}  // namespace sorvane::config

#pragma once
// Which events pass: a default level and per-target levels.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/logging/level.hpp"

namespace sorvane::logging {

// The environment variable that holds the filter directives.
inline constexpr const char* kFilterVariable = "SORVANE_LOG";

using GetEnv = std::function<const char*(const char*)>;

class Filter {
 public:
  // Every target at INFO and above.
  Filter() = default;

  // Directives: entries separated by ",", each a level ("info") or a target,
  // "=" and a level ("kernel::db=debug"). Levels are trace, debug, info,
  // warn, error and off, in any letter case; white space around entries and
  // around "=" is ignored, empty entries are skipped. A target directive
  // covers its target and every module below it ("kernel::db" covers
  // "kernel::db::pool", not "kernel::dbx"); the longest matching target
  // wins, and targets no directive covers take the bare level (INFO when
  // none is given). Nothing when the text holds no directive or any entry
  // is malformed.
  static std::optional<Filter> parse(std::string_view directives);

  // The filter of kFilterVariable when it is set and parses, else INFO.
  static Filter from_environment(const GetEnv& getenv = nullptr);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::uint8_t threshold;  // a Level, or off
  };

  std::uint8_t default_threshold_ = static_cast<std::uint8_t>(Level::info);
  // The most verbose threshold of all: a quick no for most filtered events.
  std::uint8_t lowest_threshold_ = static_cast<std::uint8_t>(Level::info);
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace sorvane::logging

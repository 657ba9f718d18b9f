#include "kernel/logging/filter.hpp"

#include <algorithm>
#include <cstdlib>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::logging {
namespace {

constexpr std::uint8_t kOff = 5;

using text::trim;

std::optional<std::uint8_t> parse_threshold(std::string_view s) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (std::uint8_t i = 0; i < std::size(names); ++i) {
    if (text::equals_ignore_ascii_case(s, names[i])) return i;
  }
  return std::nullopt;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    auto entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      any = true;
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto threshold = parse_threshold(entry);
        if (!threshold) return std::nullopt;
        filter.default_threshold_ = *threshold;
      } else {
        auto target = trim(entry.substr(0, eq));
        auto threshold = parse_threshold(trim(entry.substr(eq + 1)));
        if (target.empty() || !threshold) return std::nullopt;
        auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != filter.directives_.end()) {
          same->threshold = *threshold;
        } else {
          filter.directives_.push_back({std::string(target), *threshold});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  filter.lowest_threshold_ = filter.default_threshold_;
  for (const auto& d : filter.directives_) {
    filter.lowest_threshold_ = std::min(filter.lowest_threshold_, d.threshold);
  }
  return filter;
}

Filter Filter::from_environment(const GetEnv& getenv) {
  const char* value = getenv ? getenv(kFilterVariable) : std::getenv(kFilterVariable);
  if (value == nullptr) return Filter{};
  return parse(value).value_or(Filter{});
}

bool Filter::enabled(Level level, std::string_view target) const {
  auto l = static_cast<std::uint8_t>(level);
  if (l < lowest_threshold_) return false;
  for (const auto& d : directives_) {
    if (covers(d.target, target)) return d.threshold != kOff && l >= d.threshold;
  }
  return default_threshold_ != kOff && l >= default_threshold_;
}

}  // namespace sorvane::logging

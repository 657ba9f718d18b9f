#include "lib/setup/shell_context.hpp"

#include "kernel/json/text.hpp"
#include "platform/folders/known_folders.hpp"

#include <array>
#include <set>
#include <string>

namespace sorvane::setup {
namespace {

constexpr std::array<std::string_view, 8> kWindowLabels = {"alert-popup", "floating", "interaction-bubble", "main",
                                                           "toolbox",     "topbar",   "tray-menu",          "updating"};

// The built-in commands granted to those windows: the window facility's, the
// deep link's current link, and the event and app queries.
constexpr std::string_view kGranted[] = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:deep-link|get_current", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:window|activity_name", "plugin:window|available_monitors",
    "plugin:window|close", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|hide", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|minimize",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|set_always_on_top", "plugin:window|set_effects", "plugin:window|set_position",
    "plugin:window|show", "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title",
    "plugin:window|toggle_maximize"};
// Denied although granted: pages may not emit events in the shell's name.
constexpr std::string_view kDenied[] = {"plugin:event|emit", "plugin:event|emit_to"};

class StandInContext final : public platform::AppContext {
 public:
  StandInContext()
      : granted_(std::begin(kGranted), std::end(kGranted)),
        denied_(std::begin(kDenied), std::end(kDenied)),
        deep_link_(*json::parse(R"({"desktop":{"schemes":["sorvane"]}})")),
        updater_(*json::parse(R"({"pubkey":""})")) {}

  std::string_view identifier() const override { return platform::kAppIdentifier; }
  std::string_view product_name() const override { return kProductName; }
  std::string_view version() const override { return kVersionText; }
  std::span<const platform::WindowConfig> windows() const override { return windows_; }
  const json::Value* plugin_settings(std::string_view plugin) const override {
    if (plugin == "deep-link") return &deep_link_;
    if (plugin == "updater") return &updater_;
    return nullptr;
  }
  bool allows(std::string_view key, std::string_view window) const override {
    if (denied_.contains(key) || !granted_.contains(key)) return false;
    for (std::string_view label : kWindowLabels) {
      if (label == window) return true;
    }
    return false;
  }

 private:
  std::set<std::string_view, std::less<>> granted_;
  std::set<std::string_view, std::less<>> denied_;
  std::array<platform::WindowConfig, 1> windows_{platform::WindowConfig{"main", false}};
  json::Value deep_link_;
  json::Value updater_;
};

}  // namespace

std::unique_ptr<platform::AppContext> build_stand_in_context() { return std::make_unique<StandInContext>(); }

}  // namespace sorvane::setup

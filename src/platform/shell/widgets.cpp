#include "platform/shell/widgets.hpp"

#include <array>

namespace sorvane::platform {
namespace {

constexpr std::array<WidgetDef, 2> kWidgets{{
    {.id = "alert-popup",
     .label = "alert-popup",
     .entry = "alert-popup.html",
     .width = 376,
     .height = 520,
     .focused = false,
     .transparent = true,
     .decorations = false,
     .always_on_top = true,
     .skip_taskbar = true},
    {.id = "toolbox", .label = "toolbox", .entry = "toolbox.html", .width = 440, .height = 640, .decorations = false},
}};

}  // namespace

std::expected<WidgetDef, std::string> find_widget_spec(std::string_view id) {
  for (const WidgetDef& def : kWidgets) {
    if (def.id == id) return def;
  }
  std::string text = "widgets.json 缺少 id=\"";
  for (char c : id) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return std::unexpected(text + "\" 的 widget 定义");
}

WindowSpec window_spec_of(const WidgetDef& def, std::string title, std::string browser_args) {
  WindowSpec spec;
  spec.label = std::string(def.label);
  spec.page = std::string(def.entry);
  spec.title = std::move(title);
  spec.width = def.width;
  spec.height = def.height;
  spec.visible = false;
  spec.focused = def.focused;
  spec.transparent = def.transparent;
  spec.decorations = def.decorations;
  spec.always_on_top = def.always_on_top;
  spec.skip_taskbar = def.skip_taskbar;
  spec.browser_args = std::move(browser_args);
  return spec;
}

}  // namespace sorvane::platform

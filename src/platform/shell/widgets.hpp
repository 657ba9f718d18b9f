#pragma once
// The built-in widget registry: how each of the program's small windows is
// made. This build holds the entries its windows use; the floating-window
// subsystem owns the registry and takes it over with its own entries.

#include "platform/shell/windows.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform {

struct VisualInsets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool operator==(const VisualInsets&) const = default;
};

// One entry; sizes in logical pixels.
struct WidgetDef {
  std::string_view id;
  std::string_view label;
  std::string_view entry;  // the page
  double width = 0;
  double height = 0;
  std::optional<double> widened_height;
  std::optional<VisualInsets> visual_insets;
  bool focused = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// The entry with that id, or "widgets.json 缺少 id=\"<id>\" 的 widget 定义".
std::expected<WidgetDef, std::string> find_widget_spec(std::string_view id);

// The window an entry describes, with the title and browser arguments the
// caller adds; hidden when built.
WindowSpec window_spec_of(const WidgetDef& def, std::string title, std::string browser_args);

}  // namespace sorvane::platform

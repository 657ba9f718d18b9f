#include "platform/shell/widgets.hpp"
#include "platform/shell/windows.hpp"

#include <gtest/gtest.h>

namespace sorvane::platform {
namespace {

TEST(WidgetRegistry, KnowsTheAlertPopupAndNamesAMissingId) {
  auto popup = find_widget_spec("alert-popup");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->entry, "alert-popup.html");
  EXPECT_EQ(popup->width, 376);
  EXPECT_EQ(popup->height, 520);
  EXPECT_FALSE(popup->focused);
  EXPECT_TRUE(popup->transparent && popup->always_on_top && popup->skip_taskbar);
  EXPECT_FALSE(popup->decorations);
  EXPECT_FALSE(popup->widened_height);
  EXPECT_EQ(find_widget_spec("tool\"box").error(), "widgets.json 缺少 id=\"tool\\\"box\" 的 widget 定义");
}

TEST(Windows, BuiltFromASpecOnThePrimaryMonitorAndMovedBetweenMonitors) {
  Windows windows;
  windows.set_monitors({{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                        {"right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5}},
                       1);
  const WindowSpec spec = window_spec_of(*find_widget_spec("alert-popup"), "Sorvane", "--x");
  ASSERT_TRUE(windows.build(spec));
  EXPECT_EQ(windows.build(spec).error(), "a window labelled alert-popup already exists");
  auto built = windows.state("alert-popup");
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->visible);
  EXPECT_EQ(built->position, (PhysicalPosition{1920, 0}));
  EXPECT_EQ(built->size, (PhysicalSize{564, 780}));
  EXPECT_EQ(built->spec->title, "Sorvane");
  EXPECT_EQ(windows.current_monitor("alert-popup")->value().name, "right");
  EXPECT_EQ(*windows.scale_factor("alert-popup"), 1.5);

  ASSERT_TRUE(windows.set_position("alert-popup", {100, 100}));
  EXPECT_EQ(windows.current_monitor("alert-popup")->value().name, "left");
  EXPECT_EQ(*windows.scale_factor("alert-popup"), 1.0);
  // Off every monitor: none, and the primary's scale.
  ASSERT_TRUE(windows.set_position("alert-popup", {-5000, -5000}));
  EXPECT_FALSE(windows.current_monitor("alert-popup")->has_value());
  EXPECT_EQ(*windows.scale_factor("alert-popup"), 1.5);

  ASSERT_TRUE(windows.show_window("alert-popup"));
  EXPECT_TRUE(*windows.is_visible("alert-popup"));
  ASSERT_TRUE(windows.hide_window("alert-popup"));
  EXPECT_FALSE(*windows.is_visible("alert-popup"));
  EXPECT_EQ(windows.is_visible("nowhere").error(), "window not found: nowhere");
  EXPECT_EQ(windows.set_size("nowhere", {1, 1}).error(), "window not found: nowhere");
}

// The outcome without its value.
template <class T>
std::expected<void, std::string> outcome(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

TEST(Windows, ScriptedFailuresHoldUntilCleared) {
  Windows windows;
  windows.create("w");
  const std::pair<WindowOp, std::function<std::expected<void, std::string>()>> ops[] = {
      {WindowOp::build, [&] { return windows.build(WindowSpec{.label = "x"}); }},
      {WindowOp::show, [&] { return windows.show_window("w"); }},
      {WindowOp::hide, [&] { return windows.hide_window("w"); }},
      {WindowOp::set_position, [&] { return windows.set_position("w", {}); }},
      {WindowOp::set_size, [&] { return windows.set_size("w", {}); }},
      {WindowOp::is_visible, [&] { return outcome(windows.is_visible("w")); }},
      {WindowOp::scale_factor, [&] { return outcome(windows.scale_factor("w")); }},
      {WindowOp::current_monitor, [&] { return outcome(windows.current_monitor("w")); }},
  };
  for (const auto& [op, run] : ops) {
    windows.fail(op, "refused");
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
    windows.fail(op, std::nullopt);
    EXPECT_TRUE(run());
  }
  windows.set_monitors({});
  EXPECT_FALSE(windows.primary_monitor());
  EXPECT_EQ(*windows.scale_factor("w"), 1.0);
}

}  // namespace
}  // namespace sorvane::platform

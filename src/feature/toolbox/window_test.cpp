#include "feature/toolbox/window.hpp"

#include "feature/toolbox/testing.hpp"

#include <gtest/gtest.h>

namespace sorvane::toolbox {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalRect;
using platform::PhysicalSize;
using window_geometry::EdgeRect;
using window_geometry::ResizeEdge;

const Monitor kLaptop{"laptop", {0, 0, 1366, 768}, {0, 0, 1366, 728}, 1.0};
const Monitor kLeft{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
const Monitor kRight{"right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5};

class ToolboxWindowTest : public testing::ToolboxTest {
 public:
  ToolboxWindowTest() {
    shell_.states().manage_shared(slot_);
    shell_.windows().set_monitors({kLaptop});
  }

  std::expected<void, WindowError> open(std::string from = "main") {
    return run([&] { return toolbox_window_open(std::ref(shell_), from); });
  }
  std::expected<void, WindowError> compact(bool on) { return set_toolbox_compact(shell_, "toolbox", on); }
  std::expected<void, WindowError> drag(ResizeEdge edge, EdgeRect to) { return drag_toolbox_window(shell_, edge, to); }
  PhysicalRect rect() {
    auto w = shell_.windows().state("toolbox");
    EXPECT_TRUE(w);
    return w ? PhysicalRect{w->position.x, w->position.y, w->size.width, w->size.height} : PhysicalRect{};
  }
  std::shared_ptr<ToolboxWindowState> state() { return toolbox_window_state(shell_); }
  ToolboxChrome chrome() {
    auto s = state();
    std::lock_guard lock(s->chrome_mutex);
    return s->chrome;
  }
  bool compact_sizing() { return state()->sizing_active; }
};

const WindowError kWrong = "wrong_window";
const WindowError kUnavailable = "toolbox_window_unavailable";

TEST_F(ToolboxWindowTest, OnlyTheMainAndFloatingWindowsOpenIt) {
  for (const char* from : {"toolbox", "topbar", "alert-popup", ""}) {
    EXPECT_EQ(open(from), std::unexpected(kWrong)) << from;
  }
  EXPECT_FALSE(shell_.windows().exists("toolbox"));
  for (const char* from : {"main", "floating"}) {
    ASSERT_TRUE(open(from)) << from;
    auto w = shell_.windows().state("toolbox");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible && w->focused && !w->minimized) << from;
    EXPECT_EQ(w->spec->page, "toolbox.html");
    EXPECT_EQ(w->spec->title, "Sorvane · Toolbox");
    EXPECT_FALSE(w->spec->decorations || w->spec->transparent || w->spec->always_on_top || w->spec->skip_taskbar);
    EXPECT_EQ(chrome().minimum, (LogicalSize{360, 440}));
    ASSERT_TRUE(shell_.windows().destroy("toolbox"));
  }
}

// A new window goes on the visible anchor's monitor, else on its own one.
TEST_F(ToolboxWindowTest, ANewWindowIsPlacedOnTheAnchorsMonitor) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::size_t primary;
    PhysicalPosition anchor_at;
    bool anchor_visible;
    PhysicalRect expected;
    LogicalSize minimum;
  };
  const Monitor short_screen{"short", {0, 0, 1024, 440}, {0, 0, 1024, 400}, 1.0};
  const Case cases[] = {
      {"laptop", {kLaptop}, 0, {10, 10}, true, {463, 44, 440, 640}, {360, 440}},
      {"anchor on the right monitor at 1.5", {kLeft, kRight}, 0, {2500, 300}, true, {2870, 220, 660, 960}, {360, 440}},
      {"hidden anchor: the primary monitor", {kLeft, kRight}, 0, {2500, 300}, false, {740, 200, 440, 640}, {360, 440}},
      {"hidden anchor, right monitor primary", {kLeft, kRight}, 1, {10, 10}, false, {2870, 220, 660, 960}, {360, 440}},
      {"anchor off every monitor", {kLeft, kRight}, 0, {-9000, 0}, true, {740, 200, 440, 640}, {360, 440}},
      {"a short screen lowers the minimum", {short_screen}, 0, {10, 10}, true, {292, 20, 440, 360}, {360, 360}},
      {"no monitor: left where it was made", {}, 0, {10, 10}, true, {0, 0, 440, 640}, {360, 440}},
  };
  for (const Case& c : cases) {
    shell_.windows().set_monitors(c.monitors, c.primary);
    ASSERT_TRUE(shell_.windows().set_position("main", c.anchor_at));
    if (c.anchor_visible) {
      shell_.windows().show("main");
    } else {
      shell_.windows().hide("main");
    }
    ASSERT_TRUE(open()) << c.name;
    EXPECT_EQ(rect(), c.expected) << c.name;
    EXPECT_EQ(chrome().minimum, c.minimum) << c.name;
    ASSERT_TRUE(shell_.windows().destroy("toolbox"));
  }
}

TEST_F(ToolboxWindowTest, AnOpenWindowIsBroughtBackWhereItWas) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(drag(ResizeEdge::bottom_right, {100, 90, 600, 800}));
  shell_.windows().minimize("toolbox");
  shell_.windows().focus("main");
  ASSERT_TRUE(open("floating"));
  auto w = shell_.windows().state("toolbox");
  EXPECT_TRUE(w->visible && w->focused && !w->minimized);
  EXPECT_EQ(rect(), (PhysicalRect{100, 90, 500, 710}));
}

TEST_F(ToolboxWindowTest, RefusalsWhenNotSignedInOrTheShellFails) {
  shell_.windows().fail(platform::WindowOp::build, "no display");
  EXPECT_EQ(open(), std::unexpected(kUnavailable));
  EXPECT_EQ(logged("toolbox window operation failed"), 1u) << "the shell's text reaches the debug log only";
  shell_.windows().fail(platform::WindowOp::build, std::nullopt);

  ASSERT_TRUE(open());
  shell_.windows().hide("toolbox");
  shell_.windows().fail(platform::WindowOp::show, "refused");
  EXPECT_EQ(open(), std::unexpected(kUnavailable));
  shell_.windows().fail(platform::WindowOp::show, std::nullopt);
  ASSERT_TRUE(shell_.windows().destroy("toolbox"));

  sign_out();
  EXPECT_EQ(open(), std::unexpected(WindowError("toolbox_not_ready")));
  EXPECT_FALSE(shell_.windows().exists("toolbox"));
}

TEST_F(ToolboxWindowTest, TheFormSwitchIsForTheToolboxWindowOnly) {
  ASSERT_TRUE(open());
  for (const char* from : {"main", "floating", "topbar"}) {
    EXPECT_EQ(set_toolbox_compact(shell_, from, true), std::unexpected(kWrong)) << from;
  }
  EXPECT_FALSE(compact_sizing());
  ASSERT_TRUE(shell_.windows().destroy("toolbox"));
  EXPECT_EQ(compact(true), std::unexpected(kUnavailable));
}

// Normal → compact → normal → compact, with a resize in the compact form.
TEST_F(ToolboxWindowTest, TheFormsRememberTheirGeometry) {
  ASSERT_TRUE(open());
  ASSERT_EQ(rect(), (PhysicalRect{463, 44, 440, 640}));
  {
    auto s = state();
    std::lock_guard lock(s->chrome_mutex);
    s->chrome.maximized = true;
  }

  // The first compact window keeps the normal one's right edge.
  ASSERT_TRUE(compact(true));
  EXPECT_EQ(rect(), (PhysicalRect{695, 44, 208, 252}));
  const ToolboxChrome entered = chrome();
  EXPECT_FALSE(entered.maximized || entered.maximizable);
  EXPECT_EQ(entered.minimum, (LogicalSize{166.4, 201.6}));
  EXPECT_EQ(entered.maximum, (LogicalSize{416, 504}));
  EXPECT_TRUE(entered.resizable && compact_sizing());

  // Entering again keeps the first normal geometry.
  ASSERT_TRUE(compact(true));
  ASSERT_TRUE(drag(ResizeEdge::right, {600, 100, 1016, 300}));
  EXPECT_EQ(rect(), (PhysicalRect{600, 100, 416, 504})) << "the drag keeps the compact shape";

  ASSERT_TRUE(compact(false));
  EXPECT_EQ(rect(), (PhysicalRect{463, 44, 440, 640}));
  const ToolboxChrome left = chrome();
  EXPECT_TRUE(left.maximizable && left.resizable && !compact_sizing());
  EXPECT_EQ(left.minimum, (LogicalSize{360, 440}));
  EXPECT_EQ(left.maximum, std::nullopt);

  ASSERT_TRUE(compact(true));
  EXPECT_EQ(rect(), (PhysicalRect{600, 100, 416, 504})) << "zoom 2 at the place it left";
}

TEST_F(ToolboxWindowTest, LeavingACompactFormThatWasNeverEnteredOnlySetsTheLimits) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(drag(ResizeEdge::bottom_right, {10, 20, 500, 700}));
  ASSERT_TRUE(drag(ResizeEdge::right, {10, 20, 30, 40})) << "the normal form takes any size";
  EXPECT_EQ(rect(), (PhysicalRect{10, 20, 20, 20}));
  ASSERT_TRUE(compact(false));
  EXPECT_EQ(rect(), (PhysicalRect{10, 20, 20, 20}));
  EXPECT_EQ(chrome().minimum, (LogicalSize{360, 440}));
  EXPECT_TRUE(chrome().maximizable);
}

TEST_F(ToolboxWindowTest, ClosingWhileCompactRemembersTheCompactWindow) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(compact(true));
  ASSERT_TRUE(drag(ResizeEdge::left, {188, 300, 500, 301}));
  ASSERT_EQ(rect(), (PhysicalRect{188, 300, 312, 378}));
  ASSERT_TRUE(shell_.close_window("toolbox"));
  EXPECT_FALSE(shell_.windows().exists("toolbox"));
  EXPECT_FALSE(compact_sizing());

  // A new window starts in the normal form.
  ASSERT_TRUE(open());
  EXPECT_EQ(rect(), (PhysicalRect{463, 44, 440, 640}));
  ASSERT_TRUE(drag(ResizeEdge::right, {463, 44, 700, 50}));
  EXPECT_EQ(rect(), (PhysicalRect{463, 44, 237, 6})) << "no compact shape in the normal form";
  ASSERT_TRUE(compact(true));
  EXPECT_EQ(rect(), (PhysicalRect{188, 300, 312, 378}));

  ASSERT_TRUE(compact(false));
  EXPECT_EQ(rect(), (PhysicalRect{463, 44, 237, 6})) << "this window's normal geometry, not the closed one's";

  // A normal window closes without touching what is remembered.
  ASSERT_TRUE(drag(ResizeEdge::right, {0, 0, 700, 700}));
  ASSERT_TRUE(shell_.close_window("toolbox"));
  ASSERT_TRUE(open());
  ASSERT_TRUE(compact(true));
  EXPECT_EQ(rect(), (PhysicalRect{188, 300, 312, 378}));
}

// A remembered position on a monitor that is gone is pulled into the work
// area of the window's own monitor.
TEST_F(ToolboxWindowTest, ARememberedPlaceOffEveryMonitorIsPulledBack) {
  const Monitor second{"second", {1366, 0, 1920, 1080}, {1366, 0, 1920, 1040}, 1.0};
  shell_.windows().set_monitors({kLaptop, second});
  ASSERT_TRUE(open());
  ASSERT_TRUE(compact(true));
  ASSERT_TRUE(drag(ResizeEdge::right, {2000, 100, 2208, 352}));
  ASSERT_TRUE(compact(false));
  shell_.windows().set_monitors({kLaptop});
  ASSERT_TRUE(compact(true));
  EXPECT_EQ(rect(), (PhysicalRect{1158, 100, 208, 252}));
}

TEST_F(ToolboxWindowTest, AFailedSwitchKeepsWhatItChangedAndTheNextOneRecovers) {
  ASSERT_TRUE(open());
  shell_.windows().fail(platform::WindowOp::scale_factor, "gone");
  EXPECT_EQ(compact(true), std::unexpected(kUnavailable));
  EXPECT_FALSE(compact_sizing()) << "nothing changed before the scale was read";
  shell_.windows().fail(platform::WindowOp::scale_factor, std::nullopt);

  shell_.windows().fail(platform::WindowOp::set_size, "refused");
  EXPECT_EQ(compact(true), std::unexpected(kUnavailable));
  EXPECT_TRUE(compact_sizing()) << "the limits were set before the resize";
  EXPECT_EQ(rect(), (PhysicalRect{463, 44, 440, 640}));
  shell_.windows().fail(platform::WindowOp::set_size, std::nullopt);

  ASSERT_TRUE(shell_.windows().set_position("toolbox", {500, 60}));
  ASSERT_TRUE(compact(false));
  EXPECT_EQ(rect(), (PhysicalRect{463, 44, 440, 640})) << "the geometry saved by the failed switch";
  EXPECT_FALSE(compact_sizing());
}

}  // namespace
}  // namespace sorvane::toolbox

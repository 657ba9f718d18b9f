// The windows a finished sign-in prepares, and the switch that leaves them
// alone for every value it may have.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/pieces.hpp"
#include "app/assembly/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::assembly {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;
using lifecycle_testing::logged;

class RecordedWindows final : public WindowsPiece {
 public:
  bool wired() const override { return true; }
  awaitable<std::expected<void, std::string>> show_floating_at_sign_in(platform::Shell&) override {
    note("show floating");
    co_return std::expected<void, std::string>{};
  }
  std::expected<void, std::string> build_widget_window(platform::Shell&) override {
    note("build floating");
    return {};
  }
  std::expected<void, std::string> build_topbar_window(platform::Shell&) override {
    note("build topbar");
    return {};
  }
  std::expected<bool, std::string> prewarm_tray_menu(platform::Shell&) override {
    note("tray");
    return false;
  }
  Lines calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  Lines calls_;
};

class SignInWindows : public SignInServiceTest {};

TEST_F(SignInWindows, TheWindowsArePreparedUnlessTheSwitchIsSetToAnyValue) {
  const std::vector<std::optional<std::string>> switches{std::nullopt, "", "0", "1"};
  for (const auto& value : switches) {
    SCOPED_TRACE(value.value_or("(unset)"));
    auto windows = std::make_shared<RecordedWindows>();
    World w(service().base_url(), [windows](registry::Feature& f) {
      provide<WindowsPiece>(f, [windows](const registry::SetupInputs&) { return windows; });
    });
    w.getenv_ = [&value](const char* name) -> const char* {
      return std::strcmp(name, "SORVANE_DISABLE_FLOATING_PREWARM") == 0 && value ? value->c_str() : nullptr;
    };
    logging::LogCapture capture;
    const auto outcome = w.attempt(w.sign_in());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(logged(capture, "post-login 装配完成（KeyManager / FocusContext / UserContext / SyncLoop / PollLoop）").size(),
              1u);
    const Lines calls = windows->calls();
    if (value) {
      EXPECT_EQ(calls, Lines{});
    } else {
      ASSERT_EQ(calls.size(), 3u);
      EXPECT_EQ((Lines{calls[1], calls[2]}), (Lines{"build topbar", "tray"}));
    }
  }
}

}  // namespace
}  // namespace sorvane::assembly

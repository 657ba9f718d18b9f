#pragma once
// The session's screenshot gate over the desktop the tracker samples: the
// window in front is captured through the same platform and written as the
// viewer and preview pair.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/focus_pipeline/screenshots.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus_assembly {

struct ScreenshotGateInputs {
  std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking;
  db::Pool pool;
  ids::Uuid device;
  focus_pipeline::SessionKey session_key{};
  std::uint64_t generation = 0;
  std::optional<async::BlockingPool> blocking;
  std::function<std::optional<std::filesystem::path>()> local_app_data;
};

// None (no screenshots this session) without a tracker or a blocking pool.
// The desktop is opened by the first capture, on the blocking pool.
std::optional<focus_pipeline::GateContext> tracker_screenshot_gate(platform::Shell& app, ScreenshotGateInputs in);

}  // namespace sorvane::focus_assembly

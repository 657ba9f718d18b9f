#include "feature/toolbox/window.hpp"

#include "feature/toolbox/commands/frame.hpp"

namespace sorvane::toolbox {

boost::asio::awaitable<std::expected<void, WindowError>> open_toolbox_window(platform::Shell& app, std::string_view) {
  auto slot = app.states().try_get<ToolboxStateSlot>();
  if (!slot) co_return std::unexpected(WindowError("toolbox_not_ready"));
  {
    auto held = co_await local_ctx(*slot);
    if (!held) co_return std::unexpected(WindowError("toolbox_not_ready"));
  }
  co_return std::unexpected(WindowError("toolbox_window_unavailable"));
}

}  // namespace sorvane::toolbox

#include "app/focus_pipeline/poll_config.hpp"

#include "app/focus_pipeline/focus_runtime.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus_pipeline {

boost::asio::awaitable<void> push_poll_config(platform::Shell& app) {
  auto slot = app.states().try_get<FocusRuntimeSlot>();
  if (!slot) co_return;
  std::optional<FocusRuntime> runtime = co_await slot->get();
  if (!runtime || !runtime->poll_config) co_return;
  const PollLoopConfig config;
  if (runtime->poll_config->send(config)) {
    SLOG_INFO(kLogTarget, "已推送统一 PollLoopConfig（AFK 固定阈值生效）", {"afk", config.afk_threshold_secs});
  } else {
    SLOG_DEBUG(kLogTarget, "push_poll_config：PollLoop 接收端已关闭（loop 已停）");
  }
}

}  // namespace sorvane::focus_pipeline

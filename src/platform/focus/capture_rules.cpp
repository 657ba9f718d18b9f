#include "platform/focus/capture_rules.hpp"

namespace sorvane::platform::focus {

std::optional<ScreenshotError> capture_refusal(std::optional<Pid> trigger, Pid foreground_pid, Pid own_pid,
                                               const WindowFacts& facts) {
  auto skip = [](std::string_view text) { return ScreenshotError::skipped(std::string(text)); };
  if (foreground_pid == 0) return skip(skip_text::unknown_process);
  const Pid asked = trigger.value_or(foreground_pid);
  if (asked == 0) return skip(skip_text::no_trigger);
  if (foreground_pid == own_pid) return skip(skip_text::own_window);
  if (foreground_pid != asked) return skip(skip_text::switched);
  if (facts.iconic || !facts.visible || facts.shell) return skip(skip_text::not_capturable);
  return std::nullopt;
}

}  // namespace sorvane::platform::focus

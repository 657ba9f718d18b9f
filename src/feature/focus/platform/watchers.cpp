#include "feature/focus/platform/watchers.hpp"

#include "kernel/logging/log.hpp"

namespace sorvane::focus {

namespace {
constexpr std::string_view kTarget = "sorvane_client_lib::focus::platform::session_watch";
}

FocusWatchers start_focus_watchers(platform::focus::FocusPlatform& platform) {
  FocusWatchers w;
  w.flags = std::make_shared<platform::focus::SessionWatchFlags>();
  w.session = platform.start_session_watch(w.flags);
  if (!w.session) SLOG_WARN(kTarget, "focus session window unavailable");
  w.input = std::make_shared<InputWatchShared>();
  // Resume comes through the process-wide signal, not a registration here.
  SLOG_INFO(kTarget, "focus session watch started", {"suspend", false}, {"screen", w.session != nullptr},
            {"session", w.session != nullptr}, {"input", false});
  return w;
}

bool read_away(platform::focus::SessionWatchFlags& flags, OptionalTick effective_input) {
  if (flags.display_off.load() && effective_input && tick_after(*effective_input, flags.display_off_at.load())) {
    flags.display_off.store(false);
  }
  if (flags.suspended.load() && effective_input && tick_after(*effective_input, flags.suspended_at.load())) {
    flags.suspended.store(false);
  }
  return flags.suspended.load() || flags.display_off.load() || flags.locked.load() || flags.disconnected.load();
}

}  // namespace sorvane::focus

#pragma once
// The desktop as the focus tracker sees it. Two implementations: the X11
// backend (a real desktop) and FakeFocusPlatform (tests). Chosen once per
// tracker; a desktop that cannot be tracked says so instead of pretending.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/async/clock.hpp"
#include "platform/focus/process.hpp"
#include "platform/focus/session_flags.hpp"
#include "platform/focus/types.hpp"

namespace sorvane::platform::focus {

// A running session watch; destroying it stops its thread.
class SessionWatch {
 public:
  virtual ~SessionWatch() = default;
};

class FocusPlatform {
 public:
  virtual ~FocusPlatform() = default;

  // The foreground and the idle time. Never waits on the desktop longer than
  // its reply budget (250 ms for X11): a late desktop gives a sample without
  // foreground.
  virtual DesktopSample sample() = 0;

  // Starts watching locks and the display on a thread of its own, writing
  // `flags` until the returned watch is destroyed; none when it cannot start.
  virtual std::unique_ptr<SessionWatch> start_session_watch(std::shared_ptr<SessionWatchFlags> flags) = 0;

  virtual std::shared_ptr<ProcessQueries> process_queries() = 0;

  // The pixels of the window in front, on behalf of the process that asked
  // (none: the one in front). Blocking; at most one runs at a time.
  virtual std::expected<CapturedImage, ScreenshotError> capture_foreground(std::optional<Pid> trigger) = 0;
};

// The 32-bit millisecond tick of an instant (wraps at 2^32); the session and
// input watches compare ticks by wrapping differences.
std::uint32_t tick_of(async::Clock::Instant t);

// Why no backend runs.
struct PlatformUnavailable {
  // `unsupported`: this desktop cannot be tracked; `failed`: it could be,
  // but the connection failed (worth another try).
  enum class Kind : std::uint8_t { unsupported, failed };
  Kind kind = Kind::unsupported;
  std::string reason;  // "wayland_session", "no_x_display", "x11_connect_failed"
  bool operator==(const PlatformUnavailable&) const = default;
};

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_environment();

// A Wayland session offers no backend (an X server there would show only X
// clients); without DISPLAY there is no X display; else the X11 backend on
// DISPLAY. An unsupported desktop logs one WARN "focus tracking
// unavailable" with its reason.
std::expected<std::unique_ptr<FocusPlatform>, PlatformUnavailable> open_focus_platform(const EnvLookup& env,
                                                                                       async::Clock& clock);

}  // namespace sorvane::platform::focus

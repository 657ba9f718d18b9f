#include "platform/focus/focus_platform.hpp"

#include <cstdlib>

#include "kernel/logging/log.hpp"
#include "platform/focus/x11/x11_platform.hpp"

namespace sorvane::platform::focus {

namespace {
constexpr std::string_view kTarget = "sorvane_client_lib::platform::focus";
}

std::uint32_t tick_of(async::Clock::Instant t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::expected<std::unique_ptr<FocusPlatform>, PlatformUnavailable> open_focus_platform(const EnvLookup& env,
                                                                                       async::Clock& clock) {
  auto set = [&](std::string_view name) {
    auto v = env(name);
    return v && !v->empty();
  };
  auto unsupported = [](std::string reason) {
    SLOG_WARN(kTarget, "focus tracking unavailable", {"reason", reason});
    return std::unexpected(PlatformUnavailable{PlatformUnavailable::Kind::unsupported, std::move(reason)});
  };
  if (set("WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == "wayland") return unsupported("wayland_session");
  if (!set("DISPLAY")) return unsupported("no_x_display");
  auto x11 = open_x11_platform(*env("DISPLAY"), clock);
  if (!x11) return std::unexpected(PlatformUnavailable{PlatformUnavailable::Kind::failed, "x11_connect_failed"});
  return std::move(*x11);
}

}  // namespace sorvane::platform::focus

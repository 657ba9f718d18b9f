#include "feature/focus/platform/foreground.hpp"

#include "feature/focus/platform/watchers.hpp"

namespace sorvane::focus {

FocusSample read_foreground(platform::focus::FocusPlatform& platform, async::Clock& clock, InputTimeReader* reader,
                            platform::focus::SessionWatchFlags* flags) {
  FocusSample s;
  const auto wall = clock.wall_now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  s.wall_time = file_time_from_instant(
      UtcInstant{since_epoch / 1'000'000'000 - (since_epoch % 1'000'000'000 < 0),
                 static_cast<std::uint32_t>((since_epoch % 1'000'000'000 + 1'000'000'000) % 1'000'000'000)});
  s.taken_at = clock.now();

  const platform::focus::DesktopSample d = platform.sample();
  if (d.foreground) {
    s.window = d.foreground->window;
    s.process_id = d.foreground->process_id;
    s.window_process_id = d.foreground->window_process_id;
    s.title = d.foreground->title;
  }
  const std::uint32_t now = platform::focus::tick_of(clock.now());
  OptionalTick input;
  if (reader) {
    input = reader->effective_input_time(d.idle_ms.has_value(), now - d.idle_ms.value_or(0), now);
  } else if (d.idle_ms) {
    input = now - *d.idle_ms;
  }
  if (input) s.idle = std::chrono::milliseconds(now - *input);
  if (flags) s.away = read_away(*flags, input);
  return s;
}

}  // namespace sorvane::focus

#pragma once
// Tells real activity from noise, one classifier per kind of input: a mouse
// drifting a few pixels, key auto-repeat, a pen hovering, a stick slightly
// off centre are noise. Times are millisecond ticks; the difference of two
// ticks is their unsigned 32-bit difference. Used by one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvane::focus {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct MouseEvent {
  bool moved = false;  // relative motion from a real device
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::optional<Point> cursor;
  bool any_flags = false;     // any button or wheel flag
  std::uint8_t pressed = 0;   // bit 0 left, 1 right, 2 middle, 3 button 4, 4 button 5
  std::uint8_t released = 0;
};

struct Observation {
  std::vector<std::uint32_t> pressed;  // usage page << 16 | usage
  std::vector<std::pair<std::uint32_t, float>> values;  // index, 0..1
  std::uint64_t device = 0;
  std::uint8_t report_id = 0;
  std::optional<Point> cursor;
};

class InputClassifier {
 public:
  bool classify_key(std::uint16_t key, bool key_up, std::uint32_t t);
  bool classify_mouse(const MouseEvent& e, std::uint32_t t);
  bool classify_observation(Observation o, std::uint32_t t);
  // Drops every device state of the device (all report ids).
  void forget_device(std::uint64_t device);

 private:
  struct AxisState {
    bool has_previous = false;
    float previous = 0;
    std::uint32_t previous_at = 0;
    bool deflected = false;
    std::uint32_t deflected_since = 0;
    float rest = 0;
  };
  struct DeviceState {
    std::vector<std::uint32_t> pressed;
    bool buttons_held = false;
    std::uint32_t changed_at = 0;
    std::unordered_map<std::uint32_t, AxisState> axes;
  };

  bool cursor_rule(Point p, std::uint32_t t, bool drag);

  // Relative motion accumulated over at most a second.
  bool accumulating_ = false;
  std::int64_t sum_x_ = 0, sum_y_ = 0;
  std::uint32_t window_start_ = 0;
  // Shared by the mouse and the pens.
  std::optional<std::pair<Point, std::uint32_t>> baseline_;
  std::uint8_t held_ = 0;
  bool button_held_ = false;
  std::uint32_t buttons_changed_at_ = 0;
  std::unordered_map<std::uint16_t, std::uint32_t> keys_down_;
  std::map<std::pair<std::uint64_t, std::uint8_t>, DeviceState> devices_;
};

}  // namespace sorvane::focus

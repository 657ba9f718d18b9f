#pragma once
// What an input watch saw, shared with the tracker's sampler without locks,
// and the sampler's reader of the effective last-input time: the system's
// last-input time with the input the watch classified as noise taken out.
// When no watch listens (as on X11, where the reader gets the server's own
// time), the reader passes the system's time through.

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>

namespace sorvane::focus {

// An optional tick in one word: bit 32 marks presence.
using OptionalTick = std::optional<std::uint32_t>;

// a is after b in wrapping 32-bit order.
constexpr bool tick_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

class InputWatchShared {
 public:
  // ---- The watch's side ----
  // Any input event at t, noise included: 100-ms marks.
  void mark(std::uint32_t t);
  void note_activity(std::uint32_t t) { store(last_activity_, t); }
  // The first controller event since the controllers woke wins.
  void note_controller_event(std::uint32_t t);
  void controllers_rest(std::uint32_t t) { store(controllers_rested_at_, t); }
  void controllers_wake(std::uint32_t t);
  void set_listening(bool v) { listening_.store(v); }
  void set_elevated_foreground(bool v) { elevated_foreground_.store(v); }
  std::uint32_t take_unaccounted() { return unaccounted_.exchange(0); }

  // ---- The reader's side ----
  bool listening() const { return listening_.load(); }
  bool elevated_foreground() const { return elevated_foreground_.load(); }
  OptionalTick last_activity() const { return load(last_activity_); }
  OptionalTick controllers_rested_at() const { return load(controllers_rested_at_); }
  OptionalTick controllers_woke_at() const { return load(controllers_woke_at_); }
  OptionalTick first_controller_event() const { return load(first_controller_event_); }
  // Whether the watch marked an input in the 100-ms bucket of `t` or in the
  // two buckets on either side.
  bool marked_near(std::uint32_t t) const;
  void add_unaccounted() { unaccounted_.fetch_add(1); }

 private:
  static void store(std::atomic<std::uint64_t>& w, std::uint32_t t) { w.store((1ull << 32) | t); }
  static OptionalTick load(const std::atomic<std::uint64_t>& w) {
    const std::uint64_t v = w.load();
    if (!(v >> 32)) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }

  std::array<std::atomic<std::uint32_t>, 64> input_marks_{};
  std::atomic<std::uint64_t> last_activity_{0};
  std::atomic<std::uint64_t> controllers_rested_at_{0};
  std::atomic<std::uint64_t> controllers_woke_at_{0};
  std::atomic<std::uint64_t> first_controller_event_{0};
  std::atomic<std::uint32_t> unaccounted_{0};
  std::atomic<bool> listening_{false};
  std::atomic<bool> elevated_foreground_{false};
};

// Owned by one sampler.
class InputTimeReader {
 public:
  explicit InputTimeReader(const std::shared_ptr<InputWatchShared>& shared) : shared_(shared) {}

  // The effective last-input tick, given whether the system's last-input
  // time could be read, that time and the current tick; none when it could
  // not be read.
  OptionalTick effective_input_time(bool ok, std::uint32_t system_time, std::uint32_t now);

 private:
  void verify_pending(std::uint32_t now);
  void settle_deferred(std::uint32_t now);
  static void raise(OptionalTick& slot, std::uint32_t t) {
    if (!slot || tick_after(t, *slot)) slot = t;
  }

  std::shared_ptr<InputWatchShared> shared_;
  OptionalTick seen_, pending_, accepted_, deferred_, reported_;
};

}  // namespace sorvane::focus

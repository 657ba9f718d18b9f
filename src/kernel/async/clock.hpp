#pragma once
// Injectable time: every wait with a time limit goes through a Clock, so the
// program uses the machine's clocks and tests move time by hand.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace sorvane::async {

namespace detail {
struct ManualClockState;
}

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time: intervals, deadlines, back-offs.
  virtual Instant now() const = 0;
  // Wall time (may jump): timestamps.
  virtual WallTime wall_now() const = 0;

  // Completes once now() has reached `deadline` (at once if it already has).
  // Cancellable: an abort ends it with operation_aborted.
  virtual boost::asio::awaitable<void> sleep_until(Instant deadline) = 0;

  boost::asio::awaitable<void> sleep(Duration d);

  // now() + d, saturating instead of overflowing.
  Instant deadline_after(Duration d) const;
};

// t + d clamped to the representable range.
Clock::Instant saturating_add(Clock::Instant t, Clock::Duration d);

// The machine's steady and system clocks; sleeps are Asio timers on the
// awaiting coroutine's executor.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<void> sleep_until(Instant deadline) override;
};

// A clock that moves only when told. Sleeps park until advance() moves time
// to or past their deadline; advance() releases every due sleep in deadline
// order (equal deadlines in the order they started sleeping). Thread-safe.
// Destroying the clock ends the sleeps still parked with operation_aborted.
// It may outlive the runtime: sleeps parked at shutdown go with their tasks.
class ManualClock final : public Clock {
 public:
  // Arbitrary but fixed origins, far from the epochs so that subtracting
  // durations in tests stays in range.
  static constexpr Instant default_start = Instant{} + std::chrono::hours(24 * 365);
  static constexpr WallTime default_wall = WallTime{} + std::chrono::seconds(1'700'000'000);

  explicit ManualClock(Instant start = default_start, WallTime wall = default_wall);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  Instant now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<void> sleep_until(Instant deadline) override;

  // Moves monotonic and wall time forward by `d` (a negative `d` counts as
  // zero) and wakes every sleep that has fallen due, in deadline order.
  void advance(Duration d);
  // Sets the wall time alone (the monotonic time does not follow).
  void set_wall_time(WallTime t);

  // Number of sleeps parked right now.
  std::size_t sleepers() const;
  // Completes once at least `n` sleeps are parked: lets a test wait until the
  // code under test has reached its sleep before it advances time.
  boost::asio::awaitable<void> wait_for_sleepers(std::size_t n);

 private:
  std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace sorvane::async

#pragma once
// Test support for the lifecycle code: page events recorded in memory, a
// signed-in lease, and the captured log lines picked by message.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/json/value.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/testing.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::lifecycle_testing {

inline constexpr std::string_view kUser = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";

// Every event to the pages as (name, compact payload), in order.
class RecordedEvents final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), json::to_text(payload));
    changed_.notify_all();
  }

  std::vector<std::pair<std::string, std::string>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads_of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  // Blocks the calling (test) thread until `count` events of `name` have come.
  bool wait_for(std::string_view name, std::size_t count,
                std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.first == name ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A session signed in through the registry as the token source and the
// assembly would do it.
inline session::RuntimeLease signed_in_lease(const session::AuthSessionLeaseRegistry& registry, platform::Shell& app,
                                             std::string_view user = kUser) {
  auto write = registry.begin_identity_write(std::nullopt);
  EXPECT_TRUE(write);
  EXPECT_TRUE(registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
  auto lease = registry.publish_runtime_lease(app, write->auth_epoch, user);
  EXPECT_TRUE(lease) << (lease ? "" : lease.error());
  return *lease;
}

// The part of a captured line between `"fields":{` and the end of the
// fields object: the message and the fields in the order written.
inline std::string fields_of(std::string_view line) {
  constexpr std::string_view open = "\"fields\":{";
  constexpr std::string_view close = "},\"target\":";
  auto from = line.find(open);
  auto to = line.rfind(close);
  if (from == std::string_view::npos || to == std::string_view::npos) return {};
  from += open.size();
  return std::string(line.substr(from, to - from));
}

// The fields of every captured line with this message.
inline std::vector<std::string> logged(const logging::LogCapture& capture, std::string_view message) {
  std::vector<std::string> out;
  const std::string key = "\"message\":\"" + std::string(message) + "\"";
  for (const std::string& line : capture.lines()) {
    std::string fields = fields_of(line);
    if (fields.starts_with(key)) out.push_back(fields);
  }
  return out;
}

// A manual clock that tells which deadlines are being slept towards, so a
// test can wait for one particular sleep (a back-off) and not be misled by
// the short-lived sleeps of time limits around work that already ended.
class DeadlineClock final : public async::Clock {
 public:
  Instant now() const override { return manual_.now(); }
  WallTime wall_now() const override { return manual_.wall_now(); }
  boost::asio::awaitable<void> sleep_until(Instant deadline) override {
    Registered mark(*this, deadline);
    co_await manual_.sleep_until(deadline);
  }

  void advance(Duration d) { manual_.advance(d); }
  void advance_to(Instant t) { manual_.advance(t - manual_.now()); }
  void set_wall_time(WallTime t) { manual_.set_wall_time(t); }
  Instant start() const { return async::ManualClock::default_start; }

  // Completes once some sleep is parked towards exactly `deadline`.
  boost::asio::awaitable<void> wait_for_deadline(Instant deadline) { co_await wait_for_deadline_in(deadline, deadline); }
  // The same for a deadline from `lo` to `hi`; yields the first such.
  boost::asio::awaitable<Instant> wait_for_deadline_in(Instant lo, Instant hi) {
    auto seen = changes_.sender.subscribe();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        auto it = deadlines_.lower_bound(lo);
        if (it != deadlines_.end() && *it <= hi) co_return *it;
      }
      co_await seen.changed();
    }
  }
  // Waits for the sleep `d` after `from`, then moves time to its end.
  boost::asio::awaitable<void> pass(Instant from, Duration d) {
    co_await wait_for_deadline(from + d);
    advance_to(from + d);
  }

 private:
  struct Registered {
    Registered(DeadlineClock& c, Instant d) : clock(c), it() {
      std::lock_guard lock(clock.mutex_);
      it = clock.deadlines_.insert(d);
      clock.changes_.sender.send(++clock.version_);
    }
    ~Registered() {
      std::lock_guard lock(clock.mutex_);
      clock.deadlines_.erase(it);
    }
    DeadlineClock& clock;
    std::multiset<Instant>::iterator it;
  };

  async::ManualClock manual_;
  std::mutex mutex_;
  std::multiset<Instant> deadlines_;
  std::uint64_t version_ = 0;
  async::Watch<std::uint64_t> changes_ = async::Watch<std::uint64_t>::create(0);
};

}  // namespace sorvane::lifecycle_testing

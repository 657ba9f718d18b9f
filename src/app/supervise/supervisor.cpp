#include "app/supervise/supervisor.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "kernel/logging/log.hpp"
#include "kernel/token/commit_action.hpp"

namespace sorvane::supervise {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The one jitter counter of the process.
std::atomic<std::uint64_t> g_jitter_counter{0};
constexpr std::uint64_t kSplitMixIncrement = 0x9E3779B97F4A7C15ULL;

std::uint64_t splitmix_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t wall_nanos_within_second(const async::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since < Duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<Duration>(since).count() % 1'000'000'000);
}

std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

Duration saturating_double(Duration d) {
  if (d > Duration::max() / 2) return Duration::max();
  return d * 2;
}

std::uint64_t whole_millis(Duration d) {
  if (d <= Duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// How a run ended, once classified.
struct RunEnd {
  std::string_view reason;
  bool restartable = false;
  bool quiet_stop = false;  // a plain return that ends supervision
};

void log_restart(std::string_view task, std::uint32_t attempt, std::string_view reason, Duration backoff) {
  SLOG_EVENT(logging::Level::warn, kLogTarget, "background task stopped unexpectedly; restarting",
             "client.task.restarted", {"component", "task_supervisor"}, {"outcome", "recovered"}, {"task", task},
             {"attempt", attempt}, {"reason", reason}, {"backoff_ms", whole_millis(backoff)});
}

void log_give_up(std::string_view task, std::uint32_t attempt, std::string_view reason, std::size_t in_window) {
  SLOG_EVENT(logging::Level::error, kLogTarget, "background task kept failing; restarts stopped for this session",
             "client.task.gave_up", {"component", "task_supervisor"}, {"outcome", "failure"}, {"task", task},
             {"attempt", attempt}, {"reason", reason}, {"restarts_in_window", std::uint64_t{in_window}});
}

}  // namespace

Duration jitter_restart_delay(Duration delay, std::uint64_t counter, std::uint64_t wall_nanos) {
  const Duration half = delay / 2;
  const auto half_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(half).count());
  if (half_ms == 0) return delay;
  const std::uint64_t r = splitmix_mix(counter ^ wall_nanos) % (half_ms + 1);
  return half + std::chrono::milliseconds(static_cast<std::int64_t>(r));
}

Duration jitter_restart_delay(Duration delay, const async::Clock& clock) {
  const std::uint64_t counter = g_jitter_counter.fetch_add(kSplitMixIncrement, std::memory_order_relaxed);
  return jitter_restart_delay(delay, counter, wall_nanos_within_second(clock));
}

asio::awaitable<WaitEnd> sleep_unless_cancelled(async::Clock& clock, async::CancellationToken token,
                                                Duration duration) {
  if (token.is_cancelled()) co_return WaitEnd::Cancelled;
  co_await async::select(token.cancelled(), clock.sleep(duration));
  co_return token.is_cancelled() ? WaitEnd::Cancelled : WaitEnd::Elapsed;
}

bool take_pending_wakeup(async::Notify& notification) { return notification.take_permit(); }

asio::awaitable<void> supervise_task(SupervisorEnv env, std::string_view task, async::CancellationToken token,
                                     RestartPolicy policy, JobFactory factory) {
  async::Clock& clock = *env.clock;
  Duration delay = policy.base_delay;
  std::deque<async::Clock::Instant> history;
  std::uint32_t attempt = 0;

  for (;;) {
    if (token.is_cancelled()) co_return;
    attempt = saturating_increment(attempt);
    const auto started = clock.now();

    std::optional<TaskExit> exit;
    std::exception_ptr panic;
    try {
      exit = co_await factory();
    } catch (...) {
      panic = std::current_exception();
    }
    // An abort of the supervisor surfaces as an exception of the job: it ends
    // the supervisor, it is no panic of the job.
    if (panic) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(panic);
    }

    RunEnd end;
    if (panic) {
      end = {"panic", true, false};
    } else if (exit->kind == TaskExit::Kind::Completed) {
      if (token.is_cancelled() || !policy.restart_on_return) co_return;
      end = {"unexpected_return", true, false};
    } else {
      end = {exit->reason, exit->kind == TaskExit::Kind::Failed, false};
    }
    if (token.is_cancelled()) co_return;

    const auto now = clock.now();
    if (now - started >= policy.stable_after) delay = policy.base_delay;
    while (!history.empty() && now - history.front() >= policy.window) history.pop_front();

    if (!end.restartable || history.size() >= policy.max_restarts) {
      log_give_up(task, attempt, end.reason, history.size());
      if (env.give_up) {
        const std::string_view reason = end.reason;
        token::commit_for_session(env.give_up->gate, [&] { env.give_up->action(reason); });
      }
      co_return;
    }

    history.push_back(now);
    const Duration backoff = jitter_restart_delay(delay, clock);
    log_restart(task, attempt, end.reason, backoff);
    delay = std::min(saturating_double(delay), policy.max_delay);

    if (co_await sleep_unless_cancelled(clock, token, backoff) == WaitEnd::Cancelled) co_return;
  }
}

async::TaskHandle spawn_supervised(SupervisorEnv env, std::string_view task, async::CancellationToken token,
                                   RestartPolicy policy, JobFactory factory) {
  auto ex = env.executor;
  return async::spawn(ex, std::string(task),
                      [env = std::move(env), task, token = std::move(token), policy,
                       factory = std::move(factory)]() mutable {
                        return supervise_task(std::move(env), task, std::move(token), policy, std::move(factory));
                      })
      .handle();
}

}  // namespace sorvane::supervise

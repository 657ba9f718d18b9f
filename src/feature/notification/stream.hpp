#pragma once
// The user's realtime stream: while an account is signed in, one event
// stream from the service, reopened with a jittered back-off from 1 s to
// 30 s, its frames handed to the dispatcher in arrival order, and its state
// told to the pages ("user:connected", "user:degraded", "user:poll_mode").
// The task is not supervised: it ends only by cancellation, and the next
// install for the session replaces one that ended.
//
//   bool installed = co_await replace_user_sse_runtime(slot, gate, std::move(factory), user, key);
//
// The stream URL carries the access token, so neither the URL nor the
// token is ever logged.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "feature/notification/context.hpp"
#include "feature/notification/dispatch.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/sse/frame.hpp"

namespace sorvane::notification {

// The process's signal that the machine woke from sleep: a counter that
// rises at most once in five seconds. The user and room streams reconnect
// on it.
class RealtimeResumeSignal {
 public:
  explicit RealtimeResumeSignal(std::shared_ptr<async::Clock> clock = nullptr);

  // A receiver that has seen the current value.
  async::WatchReceiver<std::uint64_t> subscribe() const;
  // One more, unless the last one was at most four whole seconds ago;
  // whether it counted.
  bool bump();

 private:
  std::shared_ptr<async::Clock> clock_;
  std::mutex mutex_;
  std::optional<async::Clock::Instant> last_;
  async::WatchSender<std::uint64_t> sender_;
};

std::shared_ptr<RealtimeResumeSignal> realtime_resume_signal();

// One open stream of frames; dropping it closes the connection.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // The next frame, or how the stream ended.
  virtual boost::asio::awaitable<std::expected<sse::SseFrame, sse::SseStreamError>> next() = 0;
};

class StreamOpener {
 public:
  virtual ~StreamOpener() = default;
  virtual boost::asio::awaitable<std::expected<std::unique_ptr<FrameStream>, sse::SseStreamError>> open(
      std::string url) = 0;
};

// Over the event-stream connector, with a client of its own (2 s to
// connect, 45 s without a byte fails the stream).
std::shared_ptr<StreamOpener> sse_stream_opener(std::shared_ptr<async::Clock> clock);

// A wake-up kept until taken: the runtime's poke, and the task's own hint
// to look again.
class StreamSignals {
 public:
  void poke() {
    poked_.store(true);
    hint_.notify_one();
  }
  bool take_poke() { return poked_.exchange(false); }
  void hint() { hint_.notify_one(); }
  boost::asio::awaitable<void> hinted() { return hint_.notified(); }

 private:
  std::atomic<bool> poked_{false};
  async::Notify hint_;
};

// What a runtime is built with beyond the session: where the stream is,
// time and chance, and the neighbours' hooks.
struct UserStreamEnv {
  std::string api_base;
  std::shared_ptr<async::Clock> clock;
  // A new opener (with its own client) for each runtime.
  std::function<std::shared_ptr<StreamOpener>()> opener;
  std::shared_ptr<RealtimeResumeSignal> resume;
  // Uniform whole milliseconds from 0 to max, both included; empty: the
  // shared fast generator.
  std::function<std::uint64_t(std::uint64_t max)> random;
  UserStreamHooks hooks;
};

// The production values: the system clock, the connector, the process's
// resume signal and the stand-in hooks.
UserStreamEnv default_user_stream_env(std::string api_base);

struct UserSseRuntimeFactory {
  platform::Shell* app = nullptr;
  std::string session_user_id;
  SessionKey session_key{};
  session::SessionCommitGate gate;
  std::shared_ptr<NotifTokenSource> tokens;
  async::CancellationToken cancel;  // the notification context's
  UserStreamEnv env;
};

// From the context, with its stream env (the default one when it has none).
UserSseRuntimeFactory user_sse_factory(platform::Shell* app, const NotifCmdContextGeneric& ctx);

struct UserSseRuntime {
  std::string session_user_id;
  SessionKey session_key{};
  async::CancellationToken cancel;
  std::shared_ptr<StreamSignals> poke;
  async::WatchReceiver<bool> connected_rx;
  async::TaskHandle task;
};

struct UserSseSlot : async::Slot<UserSseRuntime> {};

// Through the session's gate, with the slot write-locked throughout: keeps
// (and pokes) a live runtime of this session, or retires any other (its
// task joined within 5 s, then aborted) and starts a fresh one. False when
// the gate refused.
boost::asio::awaitable<bool> replace_user_sse_runtime(const UserSseSlot& slot, session::SessionCommitGate gate,
                                                      UserSseRuntimeFactory factory);

// For a caller of session (`user`, `key`): the runtime's state, when it is
// that session's and not cancelled.
struct UserSseStatus {
  std::string session_user_id;
  bool connected = false;
  bool poll_needed = true;
  bool operator==(const UserSseStatus&) const = default;
};

constexpr auto json_form(json::Tag<UserSseStatus>) {
  using T = UserSseStatus;
  return json::record<T>("UserSseStatus", json::field<&T::session_user_id>("session_user_id"),
                         json::field<&T::connected>("connected"), json::field<&T::poll_needed>("poll_needed"));
}

std::optional<UserSseStatus> user_sse_status_for_session(const std::optional<UserSseRuntime>& runtime,
                                                         std::string_view user, const SessionKey& key);

}  // namespace sorvane::notification

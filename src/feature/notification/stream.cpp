#include "feature/notification/stream.hpp"

#include <deque>
#include <limits>
#include <utility>

#include "kernel/async/fast_random.hpp"
#include "kernel/async/select.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/sse/connector.hpp"
#include "kernel/sse/stream_url.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notification {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Duration = async::Clock::Duration;
using Instant = async::Clock::Instant;

RealtimeResumeSignal::RealtimeResumeSignal(std::shared_ptr<async::Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<async::SystemClock>()),
      sender_(async::Watch<std::uint64_t>::create(0).sender) {}

async::WatchReceiver<std::uint64_t> RealtimeResumeSignal::subscribe() const { return sender_.subscribe(); }

bool RealtimeResumeSignal::bump() {
  std::lock_guard lock(mutex_);
  const Instant now = clock_->now();
  if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_).count() <= 4) return false;
  last_ = now;
  sender_.send(sender_.borrow() + 1);
  return true;
}

std::shared_ptr<RealtimeResumeSignal> realtime_resume_signal() {
  static const auto signal = std::make_shared<RealtimeResumeSignal>();
  return signal;
}

namespace {

class SseFrames final : public FrameStream {
 public:
  explicit SseFrames(sse::SseFrameStream stream) : stream_(std::move(stream)) {}
  asio::awaitable<std::expected<sse::SseFrame, sse::SseStreamError>> next() override { return stream_.next(); }

 private:
  sse::SseFrameStream stream_;
};

class SseOpener final : public StreamOpener {
 public:
  explicit SseOpener(sse::SseConnector connector) : connector_(std::move(connector)) {}
  asio::awaitable<std::expected<std::unique_ptr<FrameStream>, sse::SseStreamError>> open(std::string url) override {
    auto stream = co_await sse::open_frame_stream(connector_, std::move(url));
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    co_return std::make_unique<SseFrames>(std::move(*stream));
  }

 private:
  sse::SseConnector connector_;
};

}  // namespace

std::shared_ptr<StreamOpener> sse_stream_opener(std::shared_ptr<async::Clock> clock) {
  return std::make_shared<SseOpener>(sse::SseConnector(sse::new_sse_http_client(), std::move(clock)));
}

UserStreamEnv default_user_stream_env(std::string api_base) {
  auto clock = std::make_shared<async::SystemClock>();
  return UserStreamEnv{std::move(api_base), clock, [clock] { return sse_stream_opener(clock); },
                       realtime_resume_signal(), {}, stand_in_user_stream_hooks()};
}

UserSseRuntimeFactory user_sse_factory(platform::Shell* app, const NotifCmdContextGeneric& ctx) {
  UserStreamEnv env =
      ctx.stream_env ? *ctx.stream_env : default_user_stream_env(ctx.transport ? ctx.transport->base_url() : "");
  return UserSseRuntimeFactory{app, ctx.session_user_id, ctx.session_key, ctx.gate, ctx.tokens, ctx.cancel,
                               std::move(env)};
}

namespace {

constexpr Duration kInitialBackoff = 1s;
constexpr Duration kBackoffCap = 30s;
constexpr Duration kTokenWait = 1s;
constexpr Duration kHeldConnectedEmit = 30s;
constexpr std::uint64_t kResumeJitterMs = 3000;

// Whether the data may start or end with white space: a character of it is
// ASCII white space or a multi-byte sequence. Saves reading the whole data
// for the common case.
bool needs_trim(std::string_view data) {
  auto maybe_space = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || b == ' ' || (b >= 0x09 && b <= 0x0D);
  };
  return data.empty() || maybe_space(data.front()) || maybe_space(data.back());
}

std::string_view reason_text(sse::SseStreamError::Kind kind) {
  switch (kind) {
    case sse::SseStreamError::Kind::connect: return "connect_error";
    case sse::SseStreamError::Kind::http_rejected: return "http_rejected";
    case sse::SseStreamError::Kind::stream: return "stream_error";
    case sse::SseStreamError::Kind::server_closed: return "server_closed";
  }
  return "stream_error";
}

void log_connection_state(bool connected, std::string_view reason, std::uint32_t attempt) {
  SLOG_SHARED_EVENT(connected ? logging::Level::info : logging::Level::warn, kRealtimeTarget,
                    "user SSE connection state changed", "user_sse.connection_state", {"component", "realtime"},
                    {"transport", "sse"}, {"channel_type", "user"}, {"operation", "user_sse.stream"},
                    {"outcome", connected ? "connected" : "disconnected"}, {"error_code", reason},
                    {"attempt", attempt});
}

// Frames read from the connection and not yet handled, in order.
constexpr std::size_t kReadAhead = 64;
struct Mailbox {
  std::mutex mutex;
  std::deque<std::expected<sse::SseFrame, sse::SseStreamError>> items;
  // The reader waits for room once the box is full, and is woken when it
  // is half empty again, so that it refills it in one go.
  bool reader_waits = false;
  async::Notify room;
};

// Reads ahead of the task by at most kReadAhead frames, so that a burst is
// handed over without a wait per frame; the task still handles them one
// at a time, in order, and the cursor moves only with what it handled.
asio::awaitable<void> read_frames(std::unique_ptr<FrameStream> stream, std::shared_ptr<Mailbox> box,
                                  std::shared_ptr<StreamSignals> signals) {
  for (;;) {
    auto item = co_await stream->next();
    const bool ended = !item.has_value();
    bool was_empty = false;
    bool full = false;
    {
      std::lock_guard lock(box->mutex);
      was_empty = box->items.empty();
      box->items.push_back(std::move(item));
      full = box->items.size() >= kReadAhead;
      box->reader_waits = full && !ended;
    }
    if (was_empty) signals->hint();
    if (ended) co_return;
    while (full) {
      co_await box->room.notified();
      std::lock_guard lock(box->mutex);
      full = box->items.size() >= kReadAhead;
      box->reader_waits = full;
    }
  }
}

struct TaskContext {
  StreamEmitter emitter;
  std::string session_user_id;
  std::shared_ptr<NotifTokenSource> tokens;
  std::shared_ptr<StreamOpener> opener;
  UserStreamEnv env;
  async::CancellationToken cancel;
  std::shared_ptr<StreamSignals> signals;
  std::shared_ptr<async::WatchSender<bool>> connected;
  async::WatchReceiver<std::uint64_t> resume;
};

enum class Go : std::uint8_t { on, stop };

class UserStreamTask {
 public:
  explicit UserStreamTask(TaskContext ctx)
      : ctx_(std::move(ctx)), clock_(*ctx_.env.clock), envelope_(ctx_.session_user_id) {}

  asio::awaitable<void> run() {
    while (!ctx_.cancel.is_cancelled()) {
      ctx_.resume.borrow_and_update();
      auto token = co_await ctx_.tokens->access_token();
      if (!token) {
        if (co_await pause(kTokenWait) == Go::stop) break;
        continue;
      }
      auto opened = co_await ctx_.opener->open(sse::user_stream_url(ctx_.env.api_base, *token, last_event_id_));
      if (!opened) {
        const sse::SseStreamError& e = opened.error();
        if (e.kind == sse::SseStreamError::Kind::http_rejected && e.status == 401 && !retried_after_401_) {
          retried_after_401_ = true;
          if (co_await ctx_.tokens->refresh_rejected(std::move(*token))) continue;
        }
        record_failure(e.kind);
        if (co_await backoff_wait() == Go::stop) break;
        continue;
      }
      if (co_await connected_phase(std::move(*opened)) == Go::stop) break;
    }
    ctx_.connected->send(false);
  }

 private:
  // The wait for the first of several causes: `ready` looks at them in a
  // rotating order that starts at random and answers when one fired.
  template <class Ready>
  asio::awaitable<std::optional<int>> wait_for(Ready ready, std::optional<Instant> deadline) {
    for (;;) {
      if (ctx_.cancel.is_cancelled()) co_return std::nullopt;
      if (auto fired = ready(draw(1024))) co_return fired;
      auto probe = ctx_.resume;  // a copy: what it sees stays unseen here
      auto timer = deadline ? clock_.sleep_until(*deadline) : ctx_.cancel.cancelled();
      co_await async::select(async::select(ctx_.signals->hinted(), probe.changed()),
                             async::select(ctx_.cancel.cancelled(), std::move(timer)));
    }
  }

  std::uint64_t draw(std::uint64_t max) {
    if (ctx_.env.random) return ctx_.env.random(max);
    return max == std::numeric_limits<std::uint64_t>::max() ? async::fast_random() : async::fast_random() % (max + 1);
  }

  asio::awaitable<Go> pause(Duration d) {
    if (ctx_.cancel.is_cancelled()) co_return Go::stop;
    auto done = co_await async::select(clock_.sleep(d), ctx_.cancel.cancelled());
    co_return done.index() == 0 && !ctx_.cancel.is_cancelled() ? Go::on : Go::stop;
  }

  asio::awaitable<Go> jittered_pause() { return pause(std::chrono::milliseconds(draw(kResumeJitterMs))); }

  void emit(std::string_view event, json::Value payload) {
    emit_user_app_event(ctx_.emitter, event, payload);
  }
  void emit_connected() {
    last_connected_emit_ = clock_.now();
    connected_emit_pending_ = false;
    emit("user:connected", json::Value(json::Object()));
  }
  void emit_poll_mode(bool on) {
    json::Object o;
    o.insert_or_assign("on", json::Value(on));
    emit("user:poll_mode", json::Value(std::move(o)));
  }

  void record_failure(sse::SseStreamError::Kind kind) {
    emit("user:degraded", json::Value(json::Object()));
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    log_connection_state(false, reason_text(kind), failures_);
    if (failures_ >= 3 && !poll_mode_) {
      emit_poll_mode(true);
      poll_mode_ = true;
    }
  }

  asio::awaitable<Go> backoff_wait() {
    const Duration d = std::min(current_, kBackoffCap);
    current_ = d > kBackoffCap / 2 ? kBackoffCap : std::min(kBackoffCap, 2 * d);
    const auto max_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    const Instant deadline = clock_.deadline_after(std::chrono::milliseconds(draw(max_ms)));
    const std::uint64_t first = draw(1);
    auto fired = co_await wait_for(
        [&](std::uint64_t) -> std::optional<int> {
          const bool resumed = ctx_.resume.has_changed();
          const bool elapsed = clock_.now() >= deadline;
          if (resumed && (first == 0 || !elapsed)) return 0;
          if (elapsed) return 1;
          return std::nullopt;
        },
        deadline);
    if (!fired) co_return Go::stop;
    if (*fired == 0) {
      ctx_.resume.borrow_and_update();
      current_ = kInitialBackoff;
      co_return co_await jittered_pause();
    }
    co_return Go::on;
  }

  // What ended a connection.
  enum class End : std::uint8_t { cancelled, resume, failed };

  asio::awaitable<Go> connected_phase(std::unique_ptr<FrameStream> stream) {
    const std::uint32_t attempt = failures_ == std::numeric_limits<std::uint32_t>::max() ? failures_ : failures_ + 1;
    failures_ = 0;
    retried_after_401_ = false;
    frames_received_ = 0;
    connected_at_ = clock_.now();
    ctx_.connected->send(true);
    log_connection_state(true, "", attempt);
    if (poll_mode_) {
      emit_poll_mode(false);
      poll_mode_ = false;
    }
    apply_connected_emit_rule();

    auto box = std::make_shared<Mailbox>();
    auto reader = async::spawn(ctx_.emitter.app->executor(), "user_sse.read",
                               read_frames(std::move(stream), box, ctx_.signals));
    sse::SseStreamError failure;
    End end = End::cancelled;
    for (;;) {
      std::optional<std::expected<sse::SseFrame, sse::SseStreamError>> item;
      const std::optional<Instant> held =
          connected_emit_pending_ && last_connected_emit_ ? std::optional(*last_connected_emit_ + kHeldConnectedEmit)
                                                         : std::nullopt;
      auto fired = co_await wait_for(
          [&](std::uint64_t start) -> std::optional<int> {
            for (std::uint64_t k = 0; k < 4; ++k) {
              switch ((start + k) % 4) {
                case 0:
                  if (ctx_.resume.has_changed()) return 0;
                  break;
                case 1:
                  if (held && clock_.now() >= *held) return 1;
                  break;
                case 2:
                  if (ctx_.signals->take_poke()) return 2;
                  break;
                default: {
                  std::lock_guard lock(box->mutex);
                  if (!box->items.empty()) {
                    item = std::move(box->items.front());
                    box->items.pop_front();
                    if (box->reader_waits && box->items.size() <= kReadAhead / 2) {
                      box->reader_waits = false;
                      box->room.notify_one();
                    }
                    return 3;
                  }
                }
              }
            }
            return std::nullopt;
          },
          held);
      if (!fired) break;
      if (*fired == 0) {
        end = End::resume;
        break;
      }
      if (*fired == 1 || *fired == 2) {
        emit_connected();
        continue;
      }
      if (!*item) {
        failure = std::move(item->error());
        end = End::failed;
        break;
      }
      handle_frame(std::move(**item));
    }
    reader.abort();
    co_await reader.wait();

    ctx_.connected->send(false);
    if (end == End::cancelled) co_return Go::stop;
    last_connection_duration_ = clock_.now() - connected_at_;
    if (std::chrono::duration_cast<std::chrono::seconds>(last_connection_duration_).count() > 29 ||
        frames_received_ > 0) {
      current_ = kInitialBackoff;
    }
    if (end == End::resume) {
      ctx_.resume.borrow_and_update();
      current_ = kInitialBackoff;
      last_connection_duration_ = kHeldConnectedEmit;
      co_return co_await jittered_pause();
    }
    record_failure(failure.kind);
    co_return co_await backoff_wait();
  }

  void apply_connected_emit_rule() {
    if (!last_connected_emit_ || last_connection_duration_ >= kHeldConnectedEmit) {
      emit_connected();
      return;
    }
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *last_connected_emit_).count();
    if (since <= 29) {
      connected_emit_pending_ = true;
    } else {
      emit_connected();
    }
  }

  void handle_frame(sse::SseFrame frame) {
    if (frames_received_ < std::numeric_limits<std::uint64_t>::max()) ++frames_received_;
    if (frame.event == "room_interaction") {
      log_client_delivery_stage("room_interaction.frame_received", "success", "", "unknown");
    }
    const std::string_view trimmed = needs_trim(frame.data) ? text::trim_unicode(frame.data) : frame.data;
    json::Value data = json::Value(json::Object());
    if (!trimmed.empty()) {
      auto parsed = json::parse(trimmed);
      if (!parsed) {
        const std::string id = frame.id ? "Some(" + std::to_string(*frame.id) + ")" : "None";
        SLOG_WARN(kLogTarget, "user SSE 帧 data 非法 JSON，跳帧（不推进 last_event_id）", {"event", frame.event},
                  {"id", logging::Debug{id}});
        if (frame.id) emit_connected();
        return;
      }
      data = std::move(*parsed);
    }
    if (frame.event == "gap") {
      last_event_id_ = gap_max_id(data);
    } else if (frame.id && *frame.id > last_event_id_) {
      last_event_id_ = *frame.id;
    }
    dispatch_user_sse_frame(ctx_.emitter, ctx_.env.hooks, envelope_, frame.id, frame.event, std::move(data));
  }

  TaskContext ctx_;
  async::Clock& clock_;
  FrameEnvelope envelope_;
  Duration current_ = kInitialBackoff;
  std::uint64_t last_event_id_ = 0;
  std::uint32_t failures_ = 0;
  bool poll_mode_ = false;
  bool retried_after_401_ = false;
  Instant connected_at_{};
  std::uint64_t frames_received_ = 0;
  Duration last_connection_duration_{0};
  std::optional<Instant> last_connected_emit_;
  bool connected_emit_pending_ = false;
};

asio::awaitable<void> run_user_sse(TaskContext ctx) {
  UserStreamTask task(std::move(ctx));
  co_await task.run();
}

bool keeps(const UserSseRuntime& r, std::string_view user, const SessionKey& key) {
  return r.session_key == key && r.session_user_id == user && !r.cancel.is_cancelled() && !r.task.is_finished();
}

// Runs through the gate: builds a runtime into an empty slot, pokes a live
// one of this session, or takes out any other and hands it back to retire.
std::optional<UserSseRuntime> install_user_sse_runtime(std::optional<UserSseRuntime>& slot,
                                                       std::optional<UserSseRuntimeFactory>& factory) {
  if (slot) {
    if (factory && keeps(*slot, factory->session_user_id, factory->session_key)) {
      slot->poke->poke();
      return std::nullopt;
    }
    std::optional<UserSseRuntime> retired = std::exchange(slot, std::nullopt);
    retired->cancel.cancel();
    return retired;
  }
  if (!factory) throw std::logic_error("user stream factory taken twice");
  UserSseRuntimeFactory f = std::move(*factory);
  factory.reset();
  async::CancellationToken cancel = f.cancel.child();
  auto signals = std::make_shared<StreamSignals>();
  auto watch = async::Watch<bool>::create(false);
  auto resume = f.env.resume ? f.env.resume : realtime_resume_signal();
  auto opener = f.env.opener();
  TaskContext ctx{StreamEmitter{f.app, f.gate},
                  f.session_user_id,
                  f.tokens,
                  std::move(opener),
                  std::move(f.env),
                  cancel,
                  signals,
                  std::make_shared<async::WatchSender<bool>>(std::move(watch.sender)),
                  resume->subscribe()};
  ctx.env.resume = resume;  // kept alive with the task
  auto task = async::spawn(f.app->executor(), "user_sse", run_user_sse(std::move(ctx)));
  slot = UserSseRuntime{std::move(f.session_user_id), f.session_key, cancel, signals, std::move(watch.receiver),
                        task.handle()};
  return std::nullopt;
}

}  // namespace

asio::awaitable<bool> replace_user_sse_runtime(const UserSseSlot& slot, session::SessionCommitGate gate,
                                               UserSseRuntimeFactory factory) {
  std::shared_ptr<async::Clock> clock = factory.env.clock;
  auto guard = co_await slot.write();
  std::optional<UserSseRuntimeFactory> pending(std::move(factory));
  for (;;) {
    std::optional<UserSseRuntime> retired;
    const bool ran = gate.run_if_current([&] { retired = install_user_sse_runtime(*guard, pending); });
    if (!ran) co_return false;
    if (!retired) co_return true;
    retired->cancel.cancel();
    auto ended = co_await retired->task.wait_until(*clock, clock->deadline_after(5s));
    if (!ended) {
      retired->task.abort();
      co_await retired->task.wait();
      SLOG_WARN(kLogTarget, "retired user SSE task exceeded join deadline and was aborted", {"component", "realtime"},
                {"operation", "user_sse.replace_join"}, {"outcome", "timeout_aborted"});
    } else if (!*ended) {
      SLOG_WARN(kLogTarget, "retired user SSE task failed while joining", {"component", "realtime"},
                {"operation", "user_sse.replace_join"}, {"outcome", "join_failed"}, {"error", ended->error().message});
    }
  }
}

std::optional<UserSseStatus> user_sse_status_for_session(const std::optional<UserSseRuntime>& runtime,
                                                         std::string_view user, const SessionKey& key) {
  if (!runtime || runtime->session_key != key || runtime->session_user_id != user || runtime->cancel.is_cancelled()) {
    return std::nullopt;
  }
  const bool connected = runtime->connected_rx.borrow();
  return UserSseStatus{runtime->session_user_id, connected, !connected};
}

}  // namespace sorvane::notification

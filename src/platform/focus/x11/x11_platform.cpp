#include "platform/focus/x11/x11_platform.hpp"

#include <unistd.h>
#include <xcb/screensaver.h>

#include <algorithm>
#include <mutex>

#include "kernel/logging/log.hpp"
#include "platform/focus/x11/capture.hpp"
#include "platform/focus/x11/foreground_query.hpp"
#include "platform/focus/x11/link.hpp"
#include "platform/focus/x11/session_watch.hpp"

namespace sorvane::platform::focus {

namespace {

using namespace x11;
constexpr std::string_view kTarget = "sorvane_client_lib::platform::focus::x11";
constexpr auto kWarnEvery = std::chrono::seconds(60);

class X11Platform final : public FocusPlatform {
 public:
  X11Platform(std::string display, async::Clock& clock, X11Options options, Link link)
      : display_(std::move(display)),
        clock_(clock),
        options_(std::move(options)),
        link_(std::move(link)),
        hostname_(local_hostname()),
        backoff_(options_.reconnect_first),
        queries_(linux_process_queries()) {}

  DesktopSample sample() override {
    if (!link_ && !reconnect()) return {};
    const Deadline deadline = std::chrono::steady_clock::now() + options_.reply_budget;
    xcb_connection_t* c = link_->conn.get();

    // A server that left a round unanswered gets no new requests until it
    // answers that one: requests must not pile up behind a stalled server.
    if (stalled_) {
      Pending probe{stalled_->sequence, stalled_->answer.get()};
      const WaitResult r = wait_for(c, std::span(&probe, 1), deadline);
      if (r == WaitResult::connection_lost) return lost();
      if (r == WaitResult::timed_out) return timed_out();
      stalled_.reset();
    }

    Answer active, idle;
    Pending first[] = {
        {xcb_get_property(c, 0, link_->root, link_->atoms.net_active_window, XCB_ATOM_WINDOW, 0, 1).sequence, &active},
        {xcb_screensaver_query_info(c, link_->root).sequence, &idle}};
    xcb_flush(c);
    if (auto r = wait_for(c, first, deadline); r != WaitResult::answered) return failed(r, first);

    DesktopSample out;
    if (auto* info = idle.as<xcb_screensaver_query_info_reply_t>()) out.idle_ms = info->ms_since_user_input;
    auto* prop = active.as<xcb_get_property_reply_t>();
    if (!prop || prop->type == XCB_NONE) {
      if (!warned_no_active_) {
        warned_no_active_ = true;
        SLOG_WARN(kTarget, "focus x11 desktop names no active window", {"category", "x11_no_active_window"});
      }
      return out;
    }
    const auto window = property_u32(prop, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_NONE || *window == link_->root) return out;

    WindowQuery query(*link_, *window, true);
    xcb_flush(c);
    std::vector<Pending> second(query.pending().begin(), query.pending().end());
    if (auto r = wait_for(c, second, deadline); r != WaitResult::answered) {
      failed(r, second);
      return {};
    }
    if (query.window_gone()) return out;
    const Pid pid = query.process(hostname_);
    if (pid == 0) return out;
    out.foreground = ForegroundFacts{*window, pid, pid, query.title()};
    return out;
  }

  std::unique_ptr<SessionWatch> start_session_watch(std::shared_ptr<SessionWatchFlags> flags) override {
    return x11::start_session_watch(display_, clock_, options_, std::move(flags));
  }

  std::shared_ptr<ProcessQueries> process_queries() override { return queries_; }

  std::expected<CapturedImage, ScreenshotError> capture_foreground(std::optional<Pid> trigger) override {
    std::lock_guard lock(capture_mutex_);
    return x11::capture_foreground(display_, options_, hostname_, trigger, static_cast<Pid>(::getpid()));
  }

 private:
  struct Stalled {
    unsigned int sequence;
    std::unique_ptr<Answer> answer;
  };

  DesktopSample failed(WaitResult r, std::span<const Pending> round) {
    if (r == WaitResult::connection_lost) return lost();
    // Keep waiting for one unanswered request of the round; drop the others.
    for (std::size_t i = 0; i < round.size(); ++i) {
      if (round[i].answer->done) continue;
      stalled_ = Stalled{round[i].sequence, std::make_unique<Answer>()};
      round[i].answer->done = true;
      break;
    }
    discard_unanswered(link_->conn.get(), round);
    return timed_out();
  }

  DesktopSample timed_out() {
    ++timeouts_;
    const auto now = clock_.now();
    if (!last_timeout_warn_ || now - *last_timeout_warn_ >= kWarnEvery) {
      SLOG_WARN(kTarget, "focus x11 server did not answer in time", {"category", "x11_reply_timeout"},
                {"repeats", timeouts_ - 1});
      last_timeout_warn_ = now;
      timeouts_ = 0;
    }
    return {};
  }

  DesktopSample lost() {
    SLOG_WARN(kTarget, "focus x11 connection lost; reconnecting", {"category", "x11_connection_lost"});
    link_.reset();
    stalled_.reset();
    backoff_ = options_.reconnect_first;
    next_attempt_ = async::saturating_add(clock_.now(), backoff_);
    return {};
  }

  // Starts or collects a reconnect attempt; never waits for the server.
  bool reconnect() {
    if (attempt_) {
      auto outcome = attempt_->try_take();
      if (!outcome) return false;
      attempt_.reset();
      if (*outcome) {
        link_ = std::move(**outcome);
        SLOG_INFO(kTarget, "focus x11 connection restored");
        return true;
      }
      backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, options_.reconnect_cap);
      next_attempt_ = async::saturating_add(clock_.now(), backoff_);
      return false;
    }
    if (clock_.now() < next_attempt_) return false;
    attempt_.emplace(display_, options_.connect_limit, options_.on_connect_attempt);
    return false;
  }

  std::string display_;
  async::Clock& clock_;
  X11Options options_;
  std::optional<Link> link_;
  std::string hostname_;
  std::optional<Stalled> stalled_;
  std::optional<LinkAttempt> attempt_;
  std::chrono::milliseconds backoff_;
  async::Clock::Instant next_attempt_{};
  std::optional<async::Clock::Instant> last_timeout_warn_;
  std::uint64_t timeouts_ = 0;
  bool warned_no_active_ = false;
  std::shared_ptr<ProcessQueries> queries_;
  std::mutex capture_mutex_;
};

}  // namespace

std::expected<std::unique_ptr<FocusPlatform>, std::string> open_x11_platform(const std::string& display,
                                                                            async::Clock& clock,
                                                                            X11Options options) {
  auto link = open_link(display, options.connect_limit);
  if (!link) return std::unexpected(std::string("focus tracker thread unavailable"));
  return std::make_unique<X11Platform>(display, clock, std::move(options), std::move(*link));
}

}  // namespace sorvane::platform::focus

#include "platform/focus/x11/session_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <system_error>
#include <thread>

#include "kernel/logging/log.hpp"
#include "platform/focus/thread_name.hpp"
#include "platform/focus/x11/link.hpp"

namespace sorvane::platform::focus::x11 {

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::platform::focus::x11";

class X11SessionWatch final : public SessionWatch {
 public:
  X11SessionWatch(std::string display, async::Clock& clock, X11Options options,
                  std::shared_ptr<SessionWatchFlags> flags)
      : display_(std::move(display)),
        clock_(clock),
        options_(std::move(options)),
        flags_(std::move(flags)),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
  }

  ~X11SessionWatch() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
  }

 private:
  using Ms = std::chrono::milliseconds;

  void run() {
    set_current_thread_name("focus-session");
    Ms backoff = options_.reconnect_first;
    bool warned = false;
    for (;;) {
      std::optional<Link> link = open_link(display_, options_.connect_limit);
      if (link && watch(*link)) return;  // stopped
      if (!warned) {
        SLOG_WARN(kTarget, "focus session watch lost its x11 connection; reconnecting",
                  {"category", "x11_connection_lost"});
        warned = true;
      }
      if (wait_stop(link ? options_.reconnect_first : backoff)) return;
      backoff = link ? options_.reconnect_first : std::min<Ms>(backoff * 2, options_.reconnect_cap);
    }
  }

  // Waits for the stop signal at most `d`; true when it came.
  bool wait_stop(Ms d) {
    pollfd p{stop_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(d.count())) > 0;
  }

  // Follows one connection; true when stopped, false when the connection
  // was lost.
  bool watch(Link& link) {
    xcb_connection_t* c = link.conn.get();
    const xcb_query_extension_reply_t* saver = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!saver || !saver->present) return false;
    xcb_screensaver_select_input(c, link.root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK | XCB_SCREENSAVER_EVENT_CYCLE_MASK);
    const bool dpms = [&] {
      const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_dpms_id);
      return ext && ext->present;
    }();
    {
      Answer info;
      Pending p{xcb_screensaver_query_info(c, link.root).sequence, &info};
      xcb_flush(c);
      if (wait_for(c, std::span(&p, 1), std::chrono::steady_clock::now() + options_.connect_limit) !=
          WaitResult::answered) {
        return false;
      }
      if (auto* r = info.as<xcb_screensaver_query_info_reply_t>()) set_locked(r->state);
    }
    if (dpms && !check_dpms(c)) return false;
    auto next_dpms = std::chrono::steady_clock::now() + options_.dpms_period;
    for (;;) {
      const auto left = std::max<Ms>(Ms(0), std::chrono::duration_cast<Ms>(next_dpms - std::chrono::steady_clock::now()));
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(fds, 2, dpms ? static_cast<int>(left.count()) + 1 : -1);
      if (fds[1].revents) return true;
      bool saw_event = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        if ((e->response_type & 0x7F) == saver->first_event + XCB_SCREENSAVER_NOTIFY) {
          set_locked(reinterpret_cast<xcb_screensaver_notify_event_t*>(e)->state);
          saw_event = true;
        }
        std::free(e);
      }
      if (xcb_connection_has_error(c)) return false;
      if (dpms && (saw_event || std::chrono::steady_clock::now() >= next_dpms)) {
        if (!check_dpms(c)) return false;
        next_dpms = std::chrono::steady_clock::now() + options_.dpms_period;
      }
    }
  }

  void set_locked(std::uint8_t state) {
    const bool locked = state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE;
    if (flags_->locked.exchange(locked) != locked) changed();
  }

  bool check_dpms(xcb_connection_t* c) {
    Answer info;
    Pending p{xcb_dpms_info(c).sequence, &info};
    xcb_flush(c);
    if (wait_for(c, std::span(&p, 1), std::chrono::steady_clock::now() + options_.connect_limit) !=
        WaitResult::answered) {
      return false;
    }
    auto* r = info.as<xcb_dpms_info_reply_t>();
    if (!r) return true;
    const bool off = dpms_display_off(r->state, r->power_level);
    if (flags_->display_off.load() != off) {
      note_display_state(*flags_, off ? 0 : 1, tick_of(clock_.now()));
      changed();
    }
    return true;
  }

  void changed() {
    if (options_.on_session_change) options_.on_session_change();
  }

  std::string display_;
  async::Clock& clock_;
  X11Options options_;
  std::shared_ptr<SessionWatchFlags> flags_;
  int stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SessionWatch> start_session_watch(const std::string& display, async::Clock& clock,
                                                  const X11Options& options, std::shared_ptr<SessionWatchFlags> flags) {
  try {
    return std::make_unique<X11SessionWatch>(display, clock, options, std::move(flags));
  } catch (const std::system_error&) {
    return nullptr;  // no thread: the flags stay as they are
  }
}

}  // namespace sorvane::platform::focus::x11

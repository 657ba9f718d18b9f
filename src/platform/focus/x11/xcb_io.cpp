#include "platform/focus/x11/xcb_io.hpp"

#include <poll.h>
#include <xcb/xcbext.h>

#include <condition_variable>
#include <mutex>
#include <thread>


namespace sorvane::platform::focus::x11 {

WaitResult wait_for(xcb_connection_t* c, std::span<const Pending> pending, Deadline deadline) {
  for (;;) {
    if (xcb_connection_has_error(c)) return WaitResult::connection_lost;
    bool all = true;
    for (const Pending& p : pending) {
      if (p.answer->done) continue;
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(c, p.sequence, &reply, &error)) {
        p.answer->done = true;
        p.answer->reply = reply;
        p.answer->error = error;
      } else {
        all = false;
      }
    }
    if (xcb_connection_has_error(c)) return WaitResult::connection_lost;
    if (all) return WaitResult::answered;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WaitResult::timed_out;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

void discard_unanswered(xcb_connection_t* c, std::span<const Pending> pending) {
  for (const Pending& p : pending) {
    if (!p.answer->done) {
      xcb_discard_reply(c, p.sequence);
      p.answer->done = true;
    }
  }
}

namespace {

// Shared between the waiting caller and the helper that connects.
struct ConnectAttempt {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
  int screen = 0;
};

}  // namespace

ConnectionPtr connect_within(const std::string& display, std::chrono::milliseconds limit, int* screen_number) {
  auto attempt = std::make_shared<ConnectAttempt>();
  std::thread([attempt, display] {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
      xcb_disconnect(c);
      return;
    }
    attempt->connection = c;
    attempt->screen = screen;
    attempt->finished = true;
    attempt->cv.notify_all();
  }).detach();
  std::unique_lock lock(attempt->mutex);
  if (!attempt->cv.wait_for(lock, limit, [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    return nullptr;
  }
  ConnectionPtr c(attempt->connection);
  if (xcb_connection_has_error(c.get())) return nullptr;
  if (screen_number) *screen_number = attempt->screen;
  return c;
}

std::optional<Atoms> intern_atoms(xcb_connection_t* c, Deadline deadline) {
  static constexpr std::string_view kNames[] = {
      "_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
      "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "WM_STATE"};
  constexpr std::size_t n = std::size(kNames);
  Answer answers[n];
  Pending pending[n];
  for (std::size_t i = 0; i < n; ++i) {
    pending[i] = {xcb_intern_atom(c, 0, static_cast<std::uint16_t>(kNames[i].size()), kNames[i].data()).sequence,
                  &answers[i]};
  }
  xcb_flush(c);
  if (wait_for(c, pending, deadline) != WaitResult::answered) {
    discard_unanswered(c, pending);
    return std::nullopt;
  }
  xcb_atom_t atoms[n];
  for (std::size_t i = 0; i < n; ++i) {
    auto* r = answers[i].as<xcb_intern_atom_reply_t>();
    if (!r) return std::nullopt;
    atoms[i] = r->atom;
  }
  return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7], atoms[8], atoms[9]};
}

xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == number) return it.data;
  }
  return nullptr;
}

std::string_view property_bytes(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  const int len = xcb_get_property_value_length(r);
  return {static_cast<const char*>(xcb_get_property_value(r)), static_cast<std::size_t>(std::min(len, 4096))};
}

std::optional<std::uint32_t> property_u32(const xcb_get_property_reply_t* r, xcb_atom_t type) {
  if (!r || r->format != 32 || r->type != type || xcb_get_property_value_length(r) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
}

std::span<const std::uint32_t> property_u32s(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 32) return {};
  const int len = xcb_get_property_value_length(r) / 4;
  return {static_cast<const std::uint32_t*>(xcb_get_property_value(r)), static_cast<std::size_t>(std::min(len, 1024))};
}

}  // namespace sorvane::platform::focus::x11

#pragma once
// XCB with bounded waits: requests are pipelined and their replies awaited
// by polling the connection's socket, so a stalled server costs at most the
// budget, never a blocked thread.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::focus::x11 {

using Deadline = std::chrono::steady_clock::time_point;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A reply or error of one request; freed with it.
struct Answer {
  bool done = false;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    std::free(reply);
    std::free(error);
  }
  template <class R>
  R* as() const {
    return static_cast<R*>(reply);
  }
};

// One request in flight.
struct Pending {
  unsigned int sequence = 0;
  Answer* answer = nullptr;
};

enum class WaitResult : std::uint8_t { answered, timed_out, connection_lost };

// Waits until every pending request is answered or the deadline passes.
// Requests still unanswered at the deadline stay pending (the caller may
// keep waiting for them later, or discard them).
WaitResult wait_for(xcb_connection_t* c, std::span<const Pending> pending, Deadline deadline);

// Drops the replies that will come for unanswered requests.
void discard_unanswered(xcb_connection_t* c, std::span<const Pending> pending);

// Opens a connection to `display` on a helper thread and waits at most
// `limit` for the server's setup; a server that does not answer in time
// leaves the helper to finish (and disconnect) on its own.
ConnectionPtr connect_within(const std::string& display, std::chrono::milliseconds limit, int* screen_number);

// The atoms the backend reads, interned once per connection.
struct Atoms {
  xcb_atom_t net_active_window = 0;
  xcb_atom_t net_wm_name = 0;
  xcb_atom_t utf8_string = 0;
  xcb_atom_t net_wm_pid = 0;
  xcb_atom_t net_wm_window_type = 0;
  xcb_atom_t net_wm_window_type_desktop = 0;
  xcb_atom_t net_wm_window_type_dock = 0;
  xcb_atom_t net_wm_state = 0;
  xcb_atom_t net_wm_state_hidden = 0;
  xcb_atom_t wm_state = 0;
};
std::optional<Atoms> intern_atoms(xcb_connection_t* c, Deadline deadline);

// Property values are read up to 4 KiB: anything any client wrote there is
// bounded before it is looked at.
inline constexpr std::uint32_t kPropertyWords = 1024;

xcb_screen_t* screen_of(xcb_connection_t* c, int number);

// The bytes of a property reply (format 8), at most 4 KiB.
std::string_view property_bytes(const xcb_get_property_reply_t* r);
// The first 32-bit value of a property reply of the given type.
std::optional<std::uint32_t> property_u32(const xcb_get_property_reply_t* r, xcb_atom_t type);
// Every 32-bit value of a property reply.
std::span<const std::uint32_t> property_u32s(const xcb_get_property_reply_t* r);

}  // namespace sorvane::platform::focus::x11

#pragma once
// The requests that name the window in front: its title and its process.

#include <optional>
#include <string>

#include "platform/focus/types.hpp"
#include "platform/focus/x11/link.hpp"

namespace sorvane::platform::focus::x11 {

// The answers of one window's naming requests, sent together.
class WindowQuery {
 public:
  WindowQuery(const Link& link, xcb_window_t window, bool with_title);
  std::span<const Pending> pending() const { return {pending_, count_}; }

  // The window vanished while it was read.
  bool window_gone() const;
  // UTF-8 title: _NET_WM_NAME, else WM_NAME (Latin-1 unless it says UTF-8).
  std::string title() const;
  // The process: the server's own record of the client wins over what the
  // window claims; a claim from another machine without that record is none.
  Pid process(const std::string& hostname) const;

 private:
  const Link& link_;
  Answer net_name_, wm_name_, net_pid_, machine_, res_;
  Pending pending_[5];
  std::size_t count_ = 0;
};

std::string local_hostname();

}  // namespace sorvane::platform::focus::x11

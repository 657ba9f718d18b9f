#include "platform/focus/x11/link.hpp"

#include <thread>

namespace sorvane::platform::focus::x11 {

std::optional<Link> open_link(const std::string& display, std::chrono::milliseconds limit) {
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  Link link;
  link.conn = connect_within(display, limit, &link.screen_number);
  if (!link.conn) return std::nullopt;
  link.screen = screen_of(link.conn.get(), link.screen_number);
  if (!link.screen) return std::nullopt;
  link.root = link.screen->root;
  auto atoms = intern_atoms(link.conn.get(), deadline);
  if (!atoms) return std::nullopt;
  link.atoms = *atoms;
  return link;
}

LinkAttempt::LinkAttempt(const std::string& display, std::chrono::milliseconds limit, std::function<void()> on_done)
    : state_(std::make_shared<State>()) {
  std::thread([state = state_, display, limit, on_done = std::move(on_done)] {
    auto link = open_link(display, limit);
    {
      std::lock_guard lock(state->mutex);
      state->link = std::move(link);
      state->done = true;
    }
    if (on_done) on_done();
  }).detach();
}

std::optional<std::optional<Link>> LinkAttempt::try_take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->done) return std::nullopt;
  return std::optional<std::optional<Link>>(std::move(state_->link));
}

}  // namespace sorvane::platform::focus::x11

#include "app/assembly/slots.hpp"

#include <utility>

namespace sorvane::assembly {

RoomStampHandle::RoomStampHandle() : state_(std::make_shared<State>()) {
  auto watch = async::Watch<std::optional<ids::Uuid>>::create(std::nullopt);
  state_->sender = std::move(watch.sender);
}

std::optional<ids::Uuid> RoomStampHandle::current() const { return state_->sender.borrow(); }

async::WatchReceiver<std::optional<ids::Uuid>> RoomStampHandle::subscribe() const { return state_->sender.subscribe(); }

std::uint64_t RoomStampHandle::local_changes() const {
  std::lock_guard lock(state_->mutex);
  return state_->changes;
}

bool RoomStampHandle::settled() const {
  std::lock_guard lock(state_->mutex);
  return state_->settled;
}

void RoomStampHandle::set_local(std::optional<ids::Uuid> room) const {
  std::lock_guard lock(state_->mutex);
  ++state_->changes;
  state_->settled = true;
  state_->sender.send(room);
}

bool RoomStampHandle::deliver_hydration(std::optional<ids::Uuid> room) const {
  std::lock_guard lock(state_->mutex);
  if (state_->settled) return false;
  state_->settled = true;
  if (room) state_->sender.send(room);
  return true;
}

}  // namespace sorvane::assembly

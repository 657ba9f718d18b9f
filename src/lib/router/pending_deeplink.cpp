#include "lib/router/pending_deeplink.hpp"

#include "kernel/json/text.hpp"

#include <utility>

namespace sorvane::router {

DeeplinkPlace place_of(std::string_view kind) {
  if (kind == "verify_email") return DeeplinkPlace::verify_email;
  if (kind == "reset_password") return DeeplinkPlace::reset_password;
  return DeeplinkPlace::general;
}

PendingDeeplink::PendingDeeplink() : state_(std::make_shared<State>()) {}

void PendingDeeplink::replace(DeeplinkActionText action) const {
  const auto place = static_cast<std::size_t>(place_of(action.kind));
  std::optional<DeeplinkActionText> old(std::move(action));
  {
    std::lock_guard lock(state_->mutex);
    std::swap(old, state_->places[place]);
  }
  // The replaced action is released outside the lock.
}

std::optional<DeeplinkActionText> PendingDeeplink::take(DeeplinkPlace place) const {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->places[static_cast<std::size_t>(place)], std::nullopt);
}

void publish_deeplink_action(const PendingDeeplink& slot, const DeeplinkEmitter& emit, DeeplinkActionText action) {
  // The action's text goes out as written, so "kind" stays its first key;
  // a text that is not JSON stays pending unannounced.
  std::string payload = action.json;
  const bool announce = json::parse(payload).has_value();
  slot.replace(std::move(action));
  if (announce) emit("deeplink:action", payload);
}

}  // namespace sorvane::router

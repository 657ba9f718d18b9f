#include "lib/router/pending_deeplink.hpp"

#include "kernel/json/text.hpp"

#include <utility>

namespace sorvane::router {

PendingDeeplink::PendingDeeplink() : state_(std::make_shared<State>()) {}

void PendingDeeplink::replace(DeeplinkActionText action) const {
  std::optional<DeeplinkActionText> old(std::move(action));
  {
    std::lock_guard lock(state_->mutex);
    std::swap(old, state_->action);
  }
}

std::optional<DeeplinkActionText> PendingDeeplink::take_if(
    const std::function<bool(std::string_view kind)>& qualifies) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->action || !qualifies(state_->action->kind)) return std::nullopt;
  return std::exchange(state_->action, std::nullopt);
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

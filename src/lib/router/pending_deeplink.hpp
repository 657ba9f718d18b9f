#pragma once
// The deep link that the pages have not taken yet: at most one action, kept
// as its kind and its JSON object text (the deep-link form fixes the key
// order, which a value tree would not keep). Copies share one mutex-guarded
// value; it is a process state registered empty at setup.

#include "kernel/json/value.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::router {

struct DeeplinkActionText {
  std::string kind;  // e.g. "verify_email", "open_toolbox"
  std::string json;  // the action's JSON object, "kind" first
};

class PendingDeeplink {
 public:
  PendingDeeplink();

  // The new action replaces whatever was pending.
  void replace(DeeplinkActionText action) const;

  // Moves the pending action out when its kind qualifies; otherwise leaves
  // the slot as it was and yields none.
  std::optional<DeeplinkActionText> take_if(const std::function<bool(std::string_view kind)>& qualifies) const;

 private:
  struct State {
    std::mutex mutex;
    std::optional<DeeplinkActionText> action;
  };
  std::shared_ptr<State> state_;
};

// Emits one event to the pages; reports its own failure.
using DeeplinkEmitter = std::function<void(std::string_view event, std::string_view payload_json)>;

// Makes `action` the pending one, then announces it as "deeplink:action".
// An action whose text is not JSON is kept but not announced.
void publish_deeplink_action(const PendingDeeplink& slot, const DeeplinkEmitter& emit, DeeplinkActionText action);

}  // namespace sorvane::router

#pragma once
// The deep links that the pages have not taken yet, each kept as its kind and
// its JSON object text (the deep-link form fixes the key order, which a value
// tree would not keep). A verification link and a password-reset link each
// wait in a place of their own, so that a later link of another kind cannot
// throw a one-time token away; every other link shares one place, where the
// newest wins. Pages take once when they load, so older navigation is stale
// and nothing queues. Copies share one mutex-guarded value; it is a process
// state registered empty at setup.

#include "kernel/json/value.hpp"

#include <array>
#include <cstdint>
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

enum class DeeplinkPlace : std::uint8_t { general, verify_email, reset_password };

// "verify_email" and "reset_password" have their own places.
DeeplinkPlace place_of(std::string_view kind);

class PendingDeeplink {
 public:
  PendingDeeplink();

  // The new action replaces whatever waited in its place.
  void replace(DeeplinkActionText action) const;

  // Moves the action of that place out; none when the place is empty.
  std::optional<DeeplinkActionText> take(DeeplinkPlace place) const;

 private:
  struct State {
    std::mutex mutex;
    std::array<std::optional<DeeplinkActionText>, 3> places;
  };
  std::shared_ptr<State> state_;
};

// Emits one event to the pages; reports its own failure.
using DeeplinkEmitter = std::function<void(std::string_view event, std::string_view payload_json)>;

// Makes `action` pending in its place, then announces it as
// "deeplink:action". An action whose text is not JSON is kept but not
// announced.
void publish_deeplink_action(const PendingDeeplink& slot, const DeeplinkEmitter& emit, DeeplinkActionText action);

}  // namespace sorvane::router

#pragma once
// The commands answered inside the router's call.

#include "kernel/json/value.hpp"
#include "lib/router/command.hpp"
#include "lib/router/pending_deeplink.hpp"
#include "platform/shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::router {

// The page the main window is asked to open from the tray.
enum class TrayDestination : std::uint8_t { overview, toolbox, settings };
std::string_view destination_text(TrayDestination destination);

void window_show_main(platform::Shell& app);
std::expected<void, std::string> tray_navigate(platform::Shell& app, TrayDestination destination);
void toolbox_open_main(platform::Shell& app, const std::shared_ptr<PendingDeeplink>& slot);

// Each yields the taken action's JSON object, or null.
RawJson deeplink_take_pending(const std::shared_ptr<PendingDeeplink>& slot);
RawJson deeplink_take_pending_verify_email(const std::shared_ptr<PendingDeeplink>& slot);
RawJson deeplink_take_pending_reset_password(const std::shared_ptr<PendingDeeplink>& slot);

// The answer of "auth_get_lifecycle_epoch": the auth epoch (the lifecycle
// word without its shutdown-commit bit) for the main window, an error object
// for any other window.
struct LifecycleEpoch {
  std::uint64_t auth_epoch = 0;
};
std::expected<LifecycleEpoch, json::Value> lifecycle_epoch_answer(std::string_view window, std::uint64_t word);
std::expected<void, std::string> write_reply(std::string& out, const LifecycleEpoch& reply);

// The body over the service that shares the lifecycle word in its field
// `auth_lifecycle` (the word itself or a shared pointer to it, anything with
// load()); the word is read once. Bound where that service is built:
//   set.add(router::in_place<"auth_get_lifecycle_epoch">(
//       &router::auth_get_lifecycle_epoch<UpdateCommandService>, router::window(),
//       router::state<UpdateCommandService>("state")));
template <class Service>
std::expected<LifecycleEpoch, json::Value> auth_get_lifecycle_epoch(const std::string& window,
                                                                    const std::shared_ptr<Service>& service) {
  const auto& word = service->auth_lifecycle;
  if constexpr (requires { word.load(); }) {
    return lifecycle_epoch_answer(window, word.load());
  } else {
    return lifecycle_epoch_answer(window, word->load());
  }
}

// The bindings of the in-place commands whose features exist.
std::vector<Binding> in_place_commands();

}  // namespace sorvane::router

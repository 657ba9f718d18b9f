#pragma once
// Post-login assembly: turns one sign-in into the account's running runtime.
//
// The "auth:logged_in" listener starts post_login_assembly for a current
// sign-in. It runs the body in attempts under the assembly guard, each
// checking that its sign-in is still the current one, tearing its partial
// work down when it fails, and retries a failed first attempt after 5, 15
// and 45 s (waiting out a network outage without spending a retry); when all
// fail it tells the pages "assembly:failed" with the first failure's text.
//
// The body walks a fixed sequence of steps (identity, device id, data keys,
// database, screenshot folder, feature tables, spool, day seed, poll loop,
// preferences, activity tags, the focus pipeline's drains, the background
// loops, the command contexts, the uplinks and user stream, history
// transfers, notes and toolbox, calendar) and publishes the focus runtime
// last. Steps of features that are not built are the stand-ins of
// pieces.hpp; a feature replaces its piece from its own directory.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/assembly/context.hpp"
#include "app/assembly/preferences.hpp"
#include "app/session_payloads/session_payloads.hpp"

namespace sorvane::assembly {

// The one text by which an attempt says its sign-in is no longer current.
inline constexpr std::string_view kStaleText = "认证 session 已切换，放弃陈旧 post-login 装配";

// The process state of the assembly: what outlives one sign-in.
struct AssemblyServices {
  // Used while no registered preferences cache implements the interface.
  std::shared_ptr<AccountPreferencesCache> stand_in_preferences = new_stand_in_preferences();
};

// The lease of an attempt, once published.
class LeaseCell {
 public:
  void set(session::RuntimeLease lease);
  std::optional<session::RuntimeLease> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<session::RuntimeLease> lease_;
};

bool assembly_still_current(platform::Shell& app, const session::LoggedInPayload& event, const LeaseCell& cell);

// The body; success or a failure text.
boost::asio::awaitable<std::expected<void, std::string>> assemble_post_login(platform::Shell& app,
                                                                             const session::LoggedInPayload& event,
                                                                             session::RuntimeLease lease,
                                                                             AssemblyEnv env);

// One attempt under the assembly guard.
boost::asio::awaitable<std::expected<void, std::string>> run_assembly_attempt(platform::Shell& app,
                                                                              const session::LoggedInPayload& event,
                                                                              AssemblyEnv env);

// The task: attempts, retries, the final report and the readiness notices.
boost::asio::awaitable<void> post_login_assembly(platform::Shell& app, session::LoggedInPayload event,
                                                 AssemblyEnv env);

// "pixelart:runtime-ready", then "toolbox:runtime-ready", each only while
// the sign-in is current and the feature's slot holds its context.
boost::asio::awaitable<void> run_readiness_notices(platform::Shell& app, const session::LoggedInPayload& event);

}  // namespace sorvane::assembly

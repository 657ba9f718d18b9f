#pragma once
// What post-login assembly hands to the loops, contexts and actions it builds
// for one sign-in: the session context, the session-bound token providers,
// the emitting session commit actions with their notifiers, and the
// publication of a feature's runtime into its two slots.
//
// Everything a session emits goes through its commit gate, so nothing reaches
// the pages for a session that has ended or been replaced:
//
//   auto changed = notes_changed_hook(app, lease.commit_gate);   // a notifier
//   changed();                                                    // one emission, while current
//   run_emit(app, gate, calendar_runtime_ready(user));           // one action, run once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "app/mod/session_tokens.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/task.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/sync/backoff.hpp"
#include "kernel/token/token_error.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::assembly {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::assembly::post_login";
inline constexpr std::string_view kTaskTarget = "sorvane_client_lib::app::assembly";
// The debug line of a step whose feature is not part of this build.
inline constexpr std::string_view kNotWiredText = "post-login step not wired";

void log_not_wired(std::string_view step);

// Time, blocking work, chance and the environment, injected.
struct AssemblyEnv {
  std::shared_ptr<async::Clock> clock;
  async::BlockingPool blocking;
  // The network back-off's jitter, 0..max; empty: the shared generator.
  sync::Jitter jitter;
  // Empty: std::getenv.
  std::function<const char*(const char*)> getenv;
  // Told the name of each step of the body once it is done; for tests.
  std::function<void(std::string_view step)> on_step;
};

// The session one sign-in serves: the lease (application, user id text,
// session token, commit gate, scope), the authentication state its tokens
// come from, and the parsed user.
struct SessionContext {
  session::RuntimeLease lease;
  auth::AuthState auth;
  ids::Uuid user;
  std::shared_ptr<async::Clock> clock;
  async::BlockingPool blocking;

  platform::Shell& app() const { return *lease.app; }
  const session::SessionCommitGate& gate() const { return lease.commit_gate; }
};

// The token source's `ensure_access_token` on the auth state.
session::EnsureAccessToken ensure_access(const auth::AuthState& auth);

// A valid access token for the session's user while the session is current;
// every refusal is a text ("认证 session 已切换", an owner mismatch, a token
// error's text).
using TokenSource = std::function<boost::asio::awaitable<std::expected<std::string, std::string>>()>;
// The same, with the token source's own errors (a stale session is
// SessionChanged): the AI context's provider.
using CheckedTokenSource = std::function<boost::asio::awaitable<std::expected<std::string, token::TokenError>>()>;

// Each call copies the context; nothing happens before the result is awaited.
TokenSource make_token_source(std::shared_ptr<const SessionContext> context);
CheckedTokenSource make_checked_token_source(std::shared_ptr<const SessionContext> context);

// ---- Emitting session commit actions ----

// One emission: the event, its payload as JSON text, and the warning (with
// the name of its error field) when the shell cannot emit it.
struct EmitAction {
  std::string_view event;
  std::string payload;
  std::string_view warning;
  std::string_view error_field;
};

// Runs the action through the gate at most once; whether it ran. A failed
// emit is logged with the action's warning and otherwise ignored.
bool run_emit(platform::Shell& app, const session::SessionCommitGate& gate, EmitAction action);

struct RewardGrant {
  std::string id;
  std::string currency_code;
  std::int64_t amount = 0;
  std::string reason;
  bool operator==(const RewardGrant&) const = default;
};

EmitAction activity_tags_changed(std::string payload_json);
EmitAction activity_tags_sync_status_changed(std::string payload_json);
EmitAction focus_records_changed(const ids::Uuid& user);
EmitAction notes_changed();
EmitAction toolbox_changed(std::uint64_t rejected);
EmitAction calendar_sync_status_changed(const ids::Uuid& user);
EmitAction calendar_changed(const ids::Uuid& user);
EmitAction calendar_runtime_ready(const ids::Uuid& user);
EmitAction reward_granted(const std::string& user_id, const std::vector<RewardGrant>& grants);
EmitAction appsettings_changed();

// Notifiers: built once per sign-in, called any number of times from any
// task; each call is one run of its action, whose outcome the caller does
// not learn.
using PayloadNotifier = std::function<void(std::string payload_json)>;
using Notifier = std::function<void()>;
using CountNotifier = std::function<void(std::uint64_t)>;

PayloadNotifier activity_tags_changed_hook(platform::Shell& app, session::SessionCommitGate gate);
PayloadNotifier activity_tags_sync_status_hook(platform::Shell& app, session::SessionCommitGate gate);
Notifier focus_records_changed_hook(platform::Shell& app, session::SessionCommitGate gate, ids::Uuid user);
Notifier notes_changed_hook(platform::Shell& app, session::SessionCommitGate gate);
// Also wakes one waiter of the toolbox engine, whether or not the emit worked.
CountNotifier toolbox_changed_hook(platform::Shell& app, session::SessionCommitGate gate,
                                   std::shared_ptr<async::Notify> engine_wakeup);
Notifier calendar_sync_status_hook(platform::Shell& app, session::SessionCommitGate gate, ids::Uuid user);

// ---- Runtime publication ----

// What a runtime or context slot held when a publication replaced it: shut
// down, never dropped while it runs.
struct LeftInSlots {
  std::vector<async::CancellationToken> tokens;
  std::vector<async::TaskHandle> tasks;
  bool empty() const { return tokens.empty() && tasks.empty(); }
};

// A feature's context and runtime, ready to be stored together.
class RuntimePublication {
 public:
  virtual ~RuntimePublication() = default;
  // The runtime slot's write lock, then the context slot's; both held until
  // release_slots().
  virtual boost::asio::awaitable<void> lock_slots() = 0;
  // Under the commit gate, with both locks held; never waits. Stores the new
  // context, then the runtime (the started tasks and the feature's token), and
  // gives what the slots held before.
  virtual LeftInSlots store(std::vector<async::TaskHandle> tasks, const async::CancellationToken& token) = 0;
  // The context slot's lock, then the runtime slot's.
  virtual void release_slots() = 0;
};

// Cancels the tokens, waits for the tasks up to 5 s in all and aborts the
// late ones; one warning naming the slot.
boost::asio::awaitable<void> shut_down_left(async::Clock& clock, LeftInSlots left, std::string_view slot);

// Locks the slots, then, as one action through the gate, starts the
// feature's tasks and stores the new values, then releases the slots and
// shuts down what was left in them. Whether the gate ran the action; when it
// did not, nothing was started or stored.
boost::asio::awaitable<bool> publish_runtime(const session::SessionCommitGate& gate, async::Clock& clock,
                                             RuntimePublication& publication,
                                             const std::function<std::vector<async::TaskHandle>()>& start_tasks,
                                             const async::CancellationToken& token, std::string_view slot);

}  // namespace sorvane::assembly

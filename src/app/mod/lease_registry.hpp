#pragma once
// Session transitions and runtime leases: the bookkeeping that keeps the work
// of one signed-in session from reaching another.
//
// The token source begins a transition and writes the identity (which raises
// the auth epoch); once the sign-in is stored it records the authenticated
// epoch. Post-login assembly then publishes the session's lease:
//
//   auto lease = registry.publish_runtime_lease(app, payload.auth_epoch, payload.user_id);
//   if (!lease) { tear the half-built session down; return; }
//   auto task = async::spawn(ex, "focus.sync", ...);   // with a child of lease->cancel
//   register_session_task(*lease->tasks, task, 30, false);
//
// Whatever a session's work delivers (a reply, a slot update, an event) goes
// through the lease's commit gate, which runs it only while the lease is
// current and holds the registry's mutex while it runs:
//
//   bool delivered = lease.commit_gate.run_if_current([&] { out = std::move(reply); });
//   if (!delivered) return session_switched_error();
//
// Gate actions must be short, must not wait and must not call the registry
// (or any gate) again: the mutex is not re-entrant. Lock order: the
// registry's mutex before a session scope's, never the reverse; locks that an
// action takes come after the registry's.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/mod/auth_lifecycle.hpp"
#include "app/mod/session_scope.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/token/auth_session_hooks.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::session {

inline constexpr std::string_view kStaleIdentityWriteText =
    "认证变更已被更新的 session transition 取代，拒绝陈旧身份写入";
inline constexpr std::string_view kStaleLeaseText = "认证 session 已切换，拒绝发布陈旧 runtime lease";
inline constexpr std::string_view kLeaseNotTornDownText = "旧 runtime lease 尚未 teardown，拒绝覆盖任务所有权";
// Followed by the UUID parser's reason.
inline constexpr std::string_view kLeaseUserNotUuidPrefix = "runtime lease user_id 非 UUID: ";

namespace detail {
struct RegistryState;
}

using token::IdentityWrite;

// What closing the session scope yields.
struct ClosedSessionScope {
  std::vector<SessionTaskEntry> first;   // join_group false, registration order
  std::vector<SessionTaskEntry> second;  // join_group true
  std::optional<ids::Uuid> user;
};

// Bound to one lease. Copies are cheap and stay bound to the same lease; once
// that lease stops being current no later lease makes the gate current again.
class SessionCommitGate {
 public:
  // Runs `action` while holding the registry's mutex, and only when the lease
  // is current. Returns whether it ran.
  template <class F>
  bool run_if_current(F&& action) const {
    std::unique_lock<std::mutex> lock = lock_if_current();
    if (!lock.owns_lock()) return false;
    std::forward<F>(action)();
    return true;
  }

  // The plain test (an action that does nothing).
  bool is_current() const;

  std::uint64_t auth_epoch() const noexcept { return auth_epoch_; }
  std::uint64_t lease_id() const noexcept { return lease_id_; }

 private:
  friend class AuthSessionLeaseRegistry;
  SessionCommitGate(std::shared_ptr<detail::RegistryState> registry, async::CancellationToken token,
                    std::uint64_t auth_epoch, std::uint64_t lease_id);

  // The registry's lock when the lease is current, an empty lock otherwise.
  std::unique_lock<std::mutex> lock_if_current() const;

  std::shared_ptr<detail::RegistryState> registry_;
  async::CancellationToken token_;
  std::uint64_t auth_epoch_;
  std::uint64_t lease_id_;
};

// What a signed-in session's runtime receives from post-login assembly.
struct RuntimeLease {
  platform::Shell* app;
  std::string user_id;
  async::CancellationToken cancel;
  SessionCommitGate commit_gate;
  std::shared_ptr<SessionScope> tasks;
  std::uint64_t auth_epoch;
  std::uint64_t lease_id;
};

// For code that holds no RuntimeLease: a child of the lease's token
// (cancelling it leaves the lease alone) and a gate for that lease.
struct LeaseGate {
  async::CancellationToken cancel;
  SessionCommitGate gate;
};

// A process state. Copies address the same registry.
class AuthSessionLeaseRegistry {
 public:
  // Where the two counters start; setup leaves both at 0.
  struct Counters {
    std::uint64_t transition = 0;
    std::uint64_t lease = 0;
  };

  explicit AuthSessionLeaseRegistry(AuthLifecycleWord word) : AuthSessionLeaseRegistry(std::move(word), Counters{}) {}
  AuthSessionLeaseRegistry(AuthLifecycleWord word, Counters start);

  const AuthLifecycleWord& lifecycle() const noexcept;

  // Starts a new transition: forgets the authenticated epoch and cancels the
  // installed lease (which stays installed until closed or replaced).
  std::uint64_t begin_session_transition() const;

  // Raises the auth epoch for an identity change. With an expected
  // transition, refuses when a later one has begun; without, begins one.
  std::expected<IdentityWrite, std::string> begin_identity_write(
      std::optional<std::uint64_t> expected_transition) const;

  // Records that the sign-in of `epoch` completed, unless another transition
  // began or the epoch moved on meanwhile.
  bool record_authenticated_epoch(std::uint64_t epoch, std::uint64_t transition, std::uint64_t expected_epoch) const;

  // Installs the lease of a signed-in session. Nothing is installed on a
  // refusal.
  std::expected<RuntimeLease, std::string> publish_runtime_lease(platform::Shell& app, std::uint64_t expected_epoch,
                                                                 std::string_view user_id) const;

  std::optional<LeaseGate> current_lease_gate() const;

  // Takes the lease out, cancels it and drains its tasks. With no lease: two
  // empty groups and no user.
  ClosedSessionScope close_session_scope() const;

  // The bookkeeping as it is now, for diagnostics and tests.
  struct Snapshot {
    std::optional<std::uint64_t> authenticated_epoch;
    std::uint64_t transition = 0;
    std::uint64_t lease_counter = 0;
    std::optional<std::uint64_t> lease_id;  // of the installed lease
  };
  Snapshot snapshot() const;

 private:
  std::shared_ptr<detail::RegistryState> state_;
};

// Completes once the lease's token is cancelled (at once if it already is).
boost::asio::awaitable<void> wait_session_cancelled(const RuntimeLease& lease);

// The counter rule: one more, except that 2^64 - 1 is followed by 1.
constexpr std::uint64_t next_counter(std::uint64_t c) noexcept { return c == UINT64_MAX ? 1 : c + 1; }

}  // namespace sorvane::session

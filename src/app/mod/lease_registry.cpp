#include "app/mod/lease_registry.hpp"


namespace sorvane::session {

namespace detail {

struct LeaseRecord {
  async::CancellationToken cancel;
  std::shared_ptr<SessionScope> tasks;
  std::uint64_t lease_id = 0;
  std::uint64_t auth_epoch = 0;
  ids::Uuid user;
};

struct RegistryState {
  explicit RegistryState(AuthLifecycleWord w, AuthSessionLeaseRegistry::Counters start)
      : word(std::move(w)), lease_counter(start.lease), transition(start.transition) {}

  const AuthLifecycleWord word;
  std::mutex mutex;
  // Guarded by `mutex`.
  std::optional<std::uint64_t> authenticated_epoch;
  std::optional<LeaseRecord> lease;
  std::uint64_t lease_counter;
  std::uint64_t transition;

  // With `mutex` held.
  std::uint64_t begin_transition_locked() {
    transition = next_counter(transition);
    authenticated_epoch.reset();
    if (lease) lease->cancel.cancel();
    return transition;
  }
};

}  // namespace detail

// ---- Gate ---------------------------------------------------------------------

SessionCommitGate::SessionCommitGate(std::shared_ptr<detail::RegistryState> registry, async::CancellationToken token,
                                     std::uint64_t auth_epoch, std::uint64_t lease_id)
    : registry_(std::move(registry)), token_(std::move(token)), auth_epoch_(auth_epoch), lease_id_(lease_id) {}

std::unique_lock<std::mutex> SessionCommitGate::lock_if_current() const {
  std::unique_lock lock(registry_->mutex);
  const detail::RegistryState& st = *registry_;
  bool current = st.lease.has_value() && st.authenticated_epoch == auth_epoch_ && st.lease->auth_epoch == auth_epoch_ &&
                 st.lease->lease_id == lease_id_ && !token_.is_cancelled() && !st.lease->cancel.is_cancelled();
  if (!current) lock.unlock();
  return lock;
}

bool SessionCommitGate::is_current() const {
  return run_if_current([] {});
}

// ---- Registry -----------------------------------------------------------------

AuthSessionLeaseRegistry::AuthSessionLeaseRegistry(AuthLifecycleWord word, Counters start)
    : state_(std::make_shared<detail::RegistryState>(std::move(word), start)) {}

const AuthLifecycleWord& AuthSessionLeaseRegistry::lifecycle() const noexcept { return state_->word; }

std::uint64_t AuthSessionLeaseRegistry::begin_session_transition() const {
  std::lock_guard lock(state_->mutex);
  return state_->begin_transition_locked();
}

std::expected<IdentityWrite, std::string> AuthSessionLeaseRegistry::begin_identity_write(
    std::optional<std::uint64_t> expected_transition) const {
  detail::RegistryState& st = *state_;
  std::lock_guard lock(st.mutex);
  std::uint64_t transition;
  if (expected_transition) {
    if (*expected_transition != st.transition) return std::unexpected(std::string(kStaleIdentityWriteText));
    transition = st.transition;
  } else {
    transition = st.begin_transition_locked();
  }
  // Raised under the mutex so that no gate check or publication sees the
  // new epoch with the old transition's bookkeeping.
  auto epoch = st.word.raise_epoch();
  if (!epoch) return std::unexpected(epoch.error().text());
  return IdentityWrite{*epoch, transition};
}

bool AuthSessionLeaseRegistry::record_authenticated_epoch(std::uint64_t epoch, std::uint64_t transition,
                                                          std::uint64_t expected_epoch) const {
  detail::RegistryState& st = *state_;
  std::lock_guard lock(st.mutex);
  if (transition != st.transition) return false;
  if (st.word.epoch() != expected_epoch) return false;
  st.authenticated_epoch = epoch;
  return true;
}

std::expected<RuntimeLease, std::string> AuthSessionLeaseRegistry::publish_runtime_lease(
    platform::Shell& app, std::uint64_t expected_epoch, std::string_view user_id) const {
  detail::RegistryState& st = *state_;
  // An early filter without the mutex; the authenticated epoch is checked
  // again under it.
  if (st.word.epoch() != expected_epoch) return std::unexpected(std::string(kStaleLeaseText));

  async::CancellationToken token;
  auto scope = std::make_shared<SessionScope>();
  auto user = ids::Uuid::parse(user_id);
  if (!user) return std::unexpected(std::string(kLeaseUserNotUuidPrefix) + user.error());

  std::uint64_t lease_id;
  std::optional<detail::LeaseRecord> replaced;
  {
    std::lock_guard lock(st.mutex);
    if (st.authenticated_epoch != expected_epoch) return std::unexpected(std::string(kStaleLeaseText));
    if (st.lease) {
      st.lease->cancel.cancel();
      if (!st.lease->tasks->empty()) return std::unexpected(std::string(kLeaseNotTornDownText));
    }
    st.lease_counter = next_counter(st.lease_counter);
    lease_id = st.lease_counter;
    replaced = std::exchange(st.lease, detail::LeaseRecord{token, scope, lease_id, expected_epoch, *user});
  }
  // The replaced record (if any) is released here, outside the mutex.
  replaced.reset();

  return RuntimeLease{&app,
                      std::string(user_id),
                      token,
                      SessionCommitGate(state_, token, expected_epoch, lease_id),
                      std::move(scope),
                      expected_epoch,
                      lease_id};
}

std::optional<LeaseGate> AuthSessionLeaseRegistry::current_lease_gate() const {
  detail::RegistryState& st = *state_;
  std::lock_guard lock(st.mutex);
  if (!st.lease || st.authenticated_epoch != st.lease->auth_epoch || st.lease->cancel.is_cancelled()) {
    return std::nullopt;
  }
  const detail::LeaseRecord& lease = *st.lease;
  return LeaseGate{lease.cancel.child(), SessionCommitGate(state_, lease.cancel, lease.auth_epoch, lease.lease_id)};
}

ClosedSessionScope AuthSessionLeaseRegistry::close_session_scope() const {
  std::optional<detail::LeaseRecord> record;
  {
    std::lock_guard lock(state_->mutex);
    record = std::exchange(state_->lease, std::nullopt);
  }
  ClosedSessionScope closed;
  if (!record) return closed;
  record->cancel.cancel();
  SessionTaskGroups groups = record->tasks->drain();
  closed.first = std::move(groups.first);
  closed.second = std::move(groups.second);
  closed.user = record->user;
  return closed;
}

AuthSessionLeaseRegistry::Snapshot AuthSessionLeaseRegistry::snapshot() const {
  std::lock_guard lock(state_->mutex);
  Snapshot s;
  s.authenticated_epoch = state_->authenticated_epoch;
  s.transition = state_->transition;
  s.lease_counter = state_->lease_counter;
  if (state_->lease) s.lease_id = state_->lease->lease_id;
  return s;
}

boost::asio::awaitable<void> wait_session_cancelled(const RuntimeLease& lease) { return lease.cancel.cancelled(); }

}  // namespace sorvane::session

#pragma once
// The user feature's per-session context and its slot, the errors the user
// commands share, their session checks and change events, and the two
// neighbours' states they read (stand-ins until their owners land).
//
//   auto ctx = SORVANE_CO_TRY(co_await acquire_user_cmd_ctx(*slot));   // held for the whole command
//   auto token = SORVANE_CO_TRY(co_await access_token(*ctx));
//   ...
//   ctx.release();
//   SORVANE_CO_TRY(emit_prefs_changed(app, gate));

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/user/preferences/session.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/rwlock.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/db/error.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::user {

using cmd_ctx::CmdError;

inline constexpr std::string_view kNotReadyText = "user feature 未就绪（未登录或 UserState 未注入）";
inline constexpr std::string_view kSessionSwitchedText = "认证 session 已切换";

// The session's access token, no token (the call then goes without one), or
// a failure text.
using TokenSource = std::function<Awaitable<std::expected<std::optional<std::string>, std::string>>()>;

// Built by post-login assembly for one session; never changed afterwards.
struct UserContext {
  std::string user_id;  // canonical UUID text
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  TokenSource token_source;
  std::shared_ptr<PreferencesCache> cache;
  SessionCommitGate gate;
  std::optional<db::Pool> db;  // the account's "data.db"
  std::shared_ptr<HiddenIntervalMirror> mirror = sql_hidden_interval_mirror();

  // Needs the database.
  PreferencesSession session() const { return {*db, cache, transport, gate, mirror}; }
};

namespace detail {
struct UserContextState {
  async::RwLock lock;
  std::optional<UserContext> value;
};
}  // namespace detail

// Read access to a present context, held while a command runs.
class [[nodiscard]] UserContextGuard {
 public:
  const UserContext& operator*() const noexcept { return *state_->value; }
  const UserContext* operator->() const noexcept { return &*state_->value; }
  void release() {
    guard_.unlock();
    state_.reset();
  }

 private:
  friend class UserContextSlot;
  UserContextGuard(std::shared_ptr<detail::UserContextState> state, async::ReadGuard guard)
      : state_(std::move(state)), guard_(std::move(guard)) {}
  std::shared_ptr<detail::UserContextState> state_;
  async::ReadGuard guard_;
};

// Empty until post-login assembly publishes the session's context; emptied
// by the teardown, which waits for every command still holding a guard.
class UserContextSlot {
 public:
  UserContextSlot() : state_(std::make_shared<detail::UserContextState>()) {}
  Awaitable<void> publish(UserContext context) const;
  Awaitable<void> clear() const;
  // "not_ready" when empty.
  Awaitable<std::expected<UserContextGuard, CmdError>> acquire() const;
  // The signed-in user's id, or none.
  Awaitable<std::optional<std::string>> signed_in_user() const;

 private:
  std::shared_ptr<detail::UserContextState> state_;
};

// ---- Errors --------------------------------------------------------------------

CmdError user_cmd_error_not_ready();
CmdError cmd_error_db(const db::Error& error);
CmdError cmd_error_unauthenticated(std::string_view message);
CmdError session_switched_error();
// "internal", the reason, "隐藏应用响应与请求不匹配".
CmdError cmd_error_hidden_reply_mismatch(std::string_view reason);
// Nothing for applied, else "invalid_blacklist_interval_scope" or the
// session-switched error.
std::optional<CmdError> hidden_commit_outcome_error(AppSettingCacheResult outcome);

// ---- Session steps ---------------------------------------------------------------

Awaitable<std::expected<UserContextGuard, CmdError>> acquire_user_cmd_ctx(const UserContextSlot& slot);
std::expected<void, CmdError> require_auth_session_current(const UserContext& ctx);
// The account database of a current session; "not_ready" without one.
std::expected<db::Pool, CmdError> session_database(const UserContext& ctx);
// The token source's answer; its failure text as "unauthenticated".
Awaitable<std::expected<std::optional<std::string>, CmdError>> access_token(const UserContext& ctx);

// The change events, each through the session's gate: a failed emit is
// logged, a refused gate is the session-switched error.
std::expected<void, CmdError> emit_prefs_changed(platform::Shell& app, const SessionCommitGate& gate);
std::expected<void, CmdError> emit_hidden_app_changed(platform::Shell& app, const SessionCommitGate& gate,
                                                      std::string_view bundle_id_as_sent);

// ---- What other features' states are, as these commands see them ------------------

// The focus context's owner and database (stand-in for the focus feature's
// slot): the hidden-interval mirror is written through it.
struct FocusOwner {
  std::string user_id;
  db::Pool pool;
};
struct FocusOwnerSlot {
  async::Slot<FocusOwner> owner;
};

// The icon feature's per-account registration of applications (stand-in:
// a user id and a bounded queue that nothing drains).
class IconRegistrationState {
 public:
  IconRegistrationState(std::string user_id, std::optional<SessionCommitGate> gate, std::size_t capacity = 64)
      : user_id_(std::move(user_id)), gate_(std::move(gate)), capacity_(capacity) {}
  const std::string& user_id() const { return user_id_; }
  async::CancellationToken cancel;
  // Drops, without a word, what is no plausible bundle id or comes after
  // the session ended; a full queue drops it with a warning.
  void enqueue(std::string bundle_id);
  std::vector<std::string> queued() const;

 private:
  std::string user_id_;
  std::optional<SessionCommitGate> gate_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
};
struct IconStateSlot {
  async::Slot<std::shared_ptr<IconRegistrationState>> state;
};

// At most 256 bytes, not blank, and free of "/", ":", "\" and control
// characters.
bool is_plausible_bundle_id(std::string_view bundle_id);

}  // namespace sorvane::user

#pragma once

// What the focus read commands take of the signed-in account: the account
// database, this device's id, the UTC offset and the cached hidden
// intervals. Sign-in assembly owns the real context; `FocusContextSource`
// is the seam it fills.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/command_error.hpp"
#include "feature/focus/model/focus_db_error.hpp"
#include "feature/focus/sync/loop_status.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/mutex.hpp"
#include "sorvane/v1/focus_service.pb.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::async {
class Clock;
}
namespace sorvane::token {
class TokenSession;
}
namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::assembly {
struct FocusStateSlot;
}
namespace sorvane::user {
class PreferencesCache;
struct AppGroupIndex;
}

namespace sorvane::focus::commands {

struct FocusCommandContext {
  sorvane::db::Pool pool;
  std::string user_id;
  std::string device_id;  // lower-case hyphenated
  std::int32_t utc_offset_minutes = 0;
  // Expanded over the app identity groups.
  std::vector<BlacklistInterval> hidden;
  std::shared_ptr<async::Clock> clock;  // null: the system clock
  // Opens a sealed text field (ciphertext, nonce, label, key version) or
  // gives the failure's text; null: sealed fields are unavailable.
  std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(
      const sorvane::db::Blob&, const sorvane::db::Blob&, std::string_view, std::int64_t)>
      open_text;
  // One archived business day from the service, with the session's token;
  // null: the service cannot be reached from this context.
  std::function<boost::asio::awaitable<std::expected<v1::RestoreRecordsDayResponse, CommandError>>(
      v1::RestoreRecordsDayRequest)>
      restore_day;
  // Held by every restore of an archived day for its whole run.
  std::shared_ptr<async::Mutex> restore_lock = std::make_shared<async::Mutex>();
  // "focus:records-changed" for the session; null: nobody listens.
  std::function<void()> records_changed;
  // The focus sync loop's published status and wake-up.
  std::shared_ptr<sync::FocusSyncLoopStatus> sync_status = std::make_shared<sync::FocusSyncLoopStatus>();
};

// A command's context that may also hold the signed-in session open: while
// it lives, a sign-out waits before it empties the session and closes its
// database. Move-only, so one command holds one hold.
class HeldFocusContext {
 public:
  explicit HeldFocusContext(std::shared_ptr<const FocusCommandContext> ctx, std::shared_ptr<void> hold = nullptr)
      : ctx_(std::move(ctx)), hold_(std::move(hold)) {}
  HeldFocusContext(HeldFocusContext&&) noexcept = default;
  HeldFocusContext& operator=(HeldFocusContext&&) noexcept = default;
  HeldFocusContext(const HeldFocusContext&) = delete;
  HeldFocusContext& operator=(const HeldFocusContext&) = delete;

  const FocusCommandContext& operator*() const noexcept { return *ctx_; }
  const FocusCommandContext* operator->() const noexcept { return ctx_.get(); }
  const std::shared_ptr<const FocusCommandContext>& shared() const noexcept { return ctx_; }

 private:
  std::shared_ptr<const FocusCommandContext> ctx_;
  std::shared_ptr<void> hold_;
};

class FocusContextSource {
 public:
  virtual ~FocusContextSource() = default;
  // The signed-in account's context, or "not_ready".
  virtual boost::asio::awaitable<std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>> context() = 0;
  // The same, holding the session open until the result is dropped. Take it
  // once per command and never together with `context()`: behind a waiting
  // sign-out a second take is never granted. The default holds nothing.
  virtual boost::asio::awaitable<std::expected<HeldFocusContext, CommandError>> held_context();
};

// A source over one fixed context (tests, tools).
class FixedContextSource final : public FocusContextSource {
 public:
  explicit FixedContextSource(std::shared_ptr<const FocusCommandContext> ctx) : ctx_(std::move(ctx)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>> context() override;

 private:
  std::shared_ptr<const FocusCommandContext> ctx_;
};

// The signed-in account's context as sign-in assembly publishes it in its
// focus slot. The slot and the session's sync status are bound by the
// session's focus jobs (they see the shell; setup does not), so before a
// sign-in every command answers "not_ready". Sealed fields open with the
// published encryption adapter. The hidden intervals are the preferences
// cache's, expanded over the app identity groups; a change of either gives
// the next command a context with the new ones. The held context holds the
// read side of the focus slot's lock, which a sign-out's teardown writes.
class AssemblyContextSource final : public FocusContextSource {
 public:
  // `clock`: the commands' clock; null: the system clock.
  explicit AssemblyContextSource(std::shared_ptr<token::TokenSession> tokens,
                                 std::shared_ptr<async::Clock> clock = nullptr)
      : tokens_(std::move(tokens)), clock_(std::move(clock)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>> context() override;
  boost::asio::awaitable<std::expected<HeldFocusContext, CommandError>> held_context() override;

  void bind_slot(std::shared_ptr<assembly::FocusStateSlot> slot);
  // The sync loop's status and wake-up of the session now running.
  void bind_sync_status(std::shared_ptr<sync::FocusSyncLoopStatus> status);
  // Where the hidden intervals come from; none: nothing is hidden.
  void bind_preferences(std::shared_ptr<user::PreferencesCache> cache);

 private:
  // The cache's hidden intervals as of one revision and one group index.
  struct HiddenSnapshot {
    std::uint64_t revision = 0;
    std::shared_ptr<const user::AppGroupIndex> groups;
    std::vector<BlacklistInterval> hidden;
  };
  boost::asio::awaitable<std::shared_ptr<const HiddenSnapshot>> hidden_snapshot();
  boost::asio::awaitable<std::expected<HeldFocusContext, CommandError>> acquire(bool hold);

  std::shared_ptr<token::TokenSession> tokens_;
  std::shared_ptr<async::Clock> clock_;
  std::mutex mutex_;
  std::shared_ptr<assembly::FocusStateSlot> slot_;
  std::shared_ptr<sync::FocusSyncLoopStatus> status_;
  std::shared_ptr<user::PreferencesCache> preferences_;
  std::shared_ptr<const HiddenSnapshot> hidden_;
  // The context built for one published focus context (its token), status
  // and hidden intervals.
  std::shared_ptr<const FocusCommandContext> current_;
  std::optional<async::CancellationToken> current_token_;
  std::shared_ptr<const HiddenSnapshot> current_hidden_;
};

// The local machine's current offset from UTC, in minutes.
std::int32_t local_utc_offset_minutes();

}  // namespace sorvane::focus::commands

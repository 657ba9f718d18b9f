#include "feature/focus/commands/context.hpp"

#include <ctime>

#include "app/assembly/slots.hpp"
#include "feature/focus/db/schema.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/user/app_groups/groups.hpp"
#include "feature/user/preferences/cache.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;
using Ctx = std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>;

awaitable<Ctx> FixedContextSource::context() {
  if (!ctx_) co_return std::unexpected(cmd_error_focus_not_ready());
  co_return ctx_;
}

awaitable<std::expected<HeldFocusContext, CommandError>> FocusContextSource::held_context() {
  auto ctx = co_await context();
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  co_return HeldFocusContext(std::move(*ctx));
}

namespace {

// The service call with the session's current access token.
auto restore_call(std::shared_ptr<transport::HttpAuthTransport> transport, std::shared_ptr<token::TokenSession> tokens)
    -> decltype(FocusCommandContext::restore_day) {
  if (!transport || !tokens) return nullptr;
  return [transport, tokens](v1::RestoreRecordsDayRequest request)
             -> awaitable<std::expected<v1::RestoreRecordsDayResponse, CommandError>> {
    auto token = tokens->current_access_token();
    if (!token) co_return std::unexpected(CommandError{"auth_error", "未登录"});
    auto reply = co_await transport::unary_call<v1::FocusService::RestoreRecordsDay>(transport, request, *token);
    if (!reply) co_return std::unexpected(cmd_error_archived_restore({reply.error()}));
    co_return std::move(*reply);
  };
}

// Sealed fields opened with the account's keys and the session's token.
auto open_call(std::shared_ptr<EncryptionAdapter> adapter, std::shared_ptr<token::TokenSession> tokens)
    -> decltype(FocusCommandContext::open_text) {
  if (!adapter) return nullptr;
  return [adapter, tokens](const sorvane::db::Blob& ct, const sorvane::db::Blob& nonce, std::string_view label,
                           std::int64_t dek_version) -> awaitable<std::expected<std::string, std::string>> {
    encryption::AccessToken token = tokens ? tokens->current_access_token() : std::nullopt;
    auto opened = co_await adapter->decrypt_field_text(ct, nonce, label, std::move(token),
                                                       static_cast<std::int32_t>(dek_version));
    if (!opened) co_return std::unexpected(cmd_error_encryption(opened.error()).message);
    co_return std::move(*opened);
  };
}

// The cache's ranges as closed intervals; an application hidden for good
// holds the whole time line.
std::vector<BlacklistInterval> hidden_list(const user::HiddenIntervals& by_app) {
  std::vector<BlacklistInterval> out;
  for (const auto& [bundle, ranges] : by_app) {
    for (const auto& [from, until] : ranges) out.push_back({bundle, from, until});
  }
  return out;
}

}  // namespace

void AssemblyContextSource::bind_preferences(std::shared_ptr<user::PreferencesCache> cache) {
  std::lock_guard lock(mutex_);
  preferences_ = std::move(cache);
}

void AssemblyContextSource::bind_slot(std::shared_ptr<assembly::FocusStateSlot> slot) {
  std::lock_guard lock(mutex_);
  slot_ = std::move(slot);
}

void AssemblyContextSource::bind_sync_status(std::shared_ptr<sync::FocusSyncLoopStatus> status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

awaitable<std::shared_ptr<const AssemblyContextSource::HiddenSnapshot>> AssemblyContextSource::hidden_snapshot() {
  std::shared_ptr<user::PreferencesCache> cache;
  std::shared_ptr<const HiddenSnapshot> known;
  {
    std::lock_guard lock(mutex_);
    cache = preferences_;
    known = hidden_;
  }
  if (!cache) co_return nullptr;
  // The revision is read first: a change landing meanwhile leaves the
  // snapshot at an older revision, so the next command reads again.
  const std::uint64_t revision = co_await cache->app_settings_revision();
  auto groups = cache->app_groups();
  if (!groups) groups = std::make_shared<const user::AppGroupIndex>();
  if (known && known->revision == revision && known->groups == groups) co_return known;
  auto intervals = co_await cache->cached_hidden_intervals();
  auto snapshot = std::make_shared<const HiddenSnapshot>(HiddenSnapshot{
      revision, groups, hidden_list(user::expand_hidden_intervals_over_groups(std::move(intervals), *groups))});
  std::lock_guard lock(mutex_);
  hidden_ = snapshot;
  co_return snapshot;
}

awaitable<std::expected<HeldFocusContext, CommandError>> AssemblyContextSource::acquire(bool hold) {
  // Read before the slot: the cache's lock is never taken under the slot's.
  auto hidden = co_await hidden_snapshot();
  std::shared_ptr<assembly::FocusStateSlot> slot;
  {
    std::lock_guard lock(mutex_);
    slot = slot_;
  }
  if (!slot) co_return std::unexpected(cmd_error_focus_not_ready());
  // Held: the guard keeps the read side until the command drops it.
  std::shared_ptr<async::SlotReadGuard<assembly::FocusContext>> guard;
  std::optional<assembly::FocusContext> copy;
  if (hold) {
    guard = std::make_shared<async::SlotReadGuard<assembly::FocusContext>>(co_await slot->read());
  } else {
    copy = co_await slot->get();
  }
  const std::optional<assembly::FocusContext>& published = guard ? **guard : copy;
  if (!published) co_return std::unexpected(cmd_error_focus_not_ready());
  std::lock_guard lock(mutex_);
  // One context per published focus context and sync status, so the restore
  // lock is shared by every command of the session; new hidden intervals
  // give a copy of it.
  const bool same_session =
      current_ && current_token_ == published->focus_token && (!status_ || current_->sync_status == status_);
  std::vector<BlacklistInterval> hidden_now = hidden ? hidden->hidden : std::vector<BlacklistInterval>{};
  if (!same_session) {
    auto status = status_ ? status_ : std::make_shared<sync::FocusSyncLoopStatus>();
    current_ = std::make_shared<const FocusCommandContext>(FocusCommandContext{
        .pool = published->pool,
        .user_id = published->user.to_string(),
        .device_id = published->device.to_string(),
        .utc_offset_minutes = published->utc_offset_minutes,
        .hidden = std::move(hidden_now),
        .clock = clock_,
        .open_text = open_call(published->adapter, tokens_),
        .restore_day = restore_call(published->transport, tokens_),
        .records_changed = published->records_changed,
        .sync_status = std::move(status)});
    current_token_ = published->focus_token;
  } else if (current_hidden_ != hidden) {
    auto next = std::make_shared<FocusCommandContext>(*current_);
    next->hidden = std::move(hidden_now);
    current_ = std::move(next);
  }
  current_hidden_ = hidden;
  co_return HeldFocusContext(current_, std::move(guard));
}

awaitable<Ctx> AssemblyContextSource::context() {
  auto held = co_await acquire(false);
  if (!held) co_return std::unexpected(std::move(held.error()));
  co_return held->shared();
}

awaitable<std::expected<HeldFocusContext, CommandError>> AssemblyContextSource::held_context() {
  return acquire(true);
}

std::int32_t local_utc_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace sorvane::focus::commands

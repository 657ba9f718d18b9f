#include "feature/focus/commands/context.hpp"

#include <ctime>

#include "app/assembly/slots.hpp"
#include "feature/focus/db/schema.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;
using Ctx = std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>;

awaitable<Ctx> FixedContextSource::context() {
  if (!ctx_) co_return std::unexpected(cmd_error_focus_not_ready());
  co_return ctx_;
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

}  // namespace

void AssemblyContextSource::bind_slot(std::shared_ptr<assembly::FocusStateSlot> slot) {
  std::lock_guard lock(mutex_);
  slot_ = std::move(slot);
}

void AssemblyContextSource::bind_sync_status(std::shared_ptr<sync::FocusSyncLoopStatus> status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

awaitable<std::expected<void, FocusDbError>> ensure_records_schema(const sorvane::db::Pool& pool) {
  // The last pool brought up to date; holding it keeps its identity (the
  // address of its options) from being taken by a later pool.
  static async::Mutex lock;
  static std::optional<sorvane::db::Pool> done;
  auto guard = co_await lock.lock();
  if (done && &done->options() == &pool.options()) co_return std::expected<void, FocusDbError>{};
  auto migrated = co_await db::migrate_focus_schema(pool, nullptr);
  if (!migrated) co_return std::unexpected(std::move(migrated.error()));
  done = pool;
  co_return std::expected<void, FocusDbError>{};
}

awaitable<Ctx> AssemblyContextSource::context() {
  std::shared_ptr<assembly::FocusStateSlot> slot;
  {
    std::lock_guard lock(mutex_);
    slot = slot_;
  }
  if (!slot) co_return std::unexpected(cmd_error_focus_not_ready());
  auto published = co_await slot->get();
  if (!published) co_return std::unexpected(cmd_error_focus_not_ready());
  if (auto schema = co_await ensure_records_schema(published->pool); !schema)
    co_return std::unexpected(cmd_error_focus_db(std::move(schema.error())));
  std::lock_guard lock(mutex_);
  // One context per published focus context and sync status, so the restore
  // lock is shared by every command of the session.
  if (current_ && current_token_ == published->focus_token && (!status_ || current_->sync_status == status_))
    co_return current_;
  auto status = status_ ? status_ : std::make_shared<sync::FocusSyncLoopStatus>();
  current_ = std::make_shared<const FocusCommandContext>(FocusCommandContext{
      .pool = published->pool,
      .user_id = published->user.to_string(),
      .device_id = published->device.to_string(),
      .utc_offset_minutes = published->utc_offset_minutes,
      .hidden = {},
      .clock = nullptr,
      .open_text = open_call(published->adapter, tokens_),
      .restore_day = restore_call(published->transport, tokens_),
      .records_changed = published->records_changed,
      .sync_status = std::move(status)});
  current_token_ = published->focus_token;
  co_return current_;
}

std::int32_t local_utc_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace sorvane::focus::commands

#include "feature/focus/commands/context.hpp"

#include <ctime>

#include "feature/focus/db/schema.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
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

}  // namespace

awaitable<Ctx> SignedInAccountSource::context() {
  const auto user = tokens_ ? tokens_->current_user_id() : std::nullopt;
  if (!user) co_return std::unexpected(cmd_error_focus_not_ready());
  {
    std::lock_guard lock(mutex_);
    if (current_ && current_->user_id == *user) co_return current_;
  }
  auto uuid = ids::Uuid::parse(*user);
  if (!uuid) co_return std::unexpected(cmd_error_focus_not_ready());
  auto dir = platform::user_data_dir(folders_, *uuid);
  if (!dir) co_return std::unexpected(cmd_error_focus_not_ready());
  auto device = co_await async::run_blocking(blocking_, [vault = vault_] { return vault->vault_device_id(); });
  if (!device) co_return std::unexpected(cmd_error_focus_not_ready());
  auto pool = co_await db::open_focus_db(blocking_, (*dir / "data.db").string());
  if (!pool) co_return std::unexpected(cmd_error_focus_db(pool.error()));
  auto ctx = std::make_shared<const FocusCommandContext>(FocusCommandContext{
      .pool = std::move(*pool),
      .user_id = *user,
      .device_id = device->to_string(),
      .utc_offset_minutes = local_utc_offset_minutes(),
      .hidden = {},
      .clock = nullptr,
      .open_text = nullptr,
      .restore_day = restore_call(transport_, tokens_)});
  std::lock_guard lock(mutex_);
  if (!current_ || current_->user_id != *user) current_ = ctx;
  co_return current_;
}

std::int32_t local_utc_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace sorvane::focus::commands

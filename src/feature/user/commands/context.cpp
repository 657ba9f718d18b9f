#include "feature/user/commands/context.hpp"

#include "feature/user/local_store/db.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::user {

Awaitable<void> UserContextSlot::publish(UserContext context) const {
  std::optional<UserContext> old(std::move(context));
  {
    auto write = co_await state_->lock.write();
    std::swap(old, state_->value);
  }
}

Awaitable<void> UserContextSlot::clear() const {
  std::optional<UserContext> old;
  {
    auto write = co_await state_->lock.write();
    old.swap(state_->value);
  }
}

Awaitable<std::expected<UserContextGuard, CmdError>> UserContextSlot::acquire() const {
  auto read = co_await state_->lock.read();
  if (!state_->value) co_return std::unexpected(user_cmd_error_not_ready());
  co_return UserContextGuard(state_, std::move(read));
}

Awaitable<std::optional<std::string>> UserContextSlot::signed_in_user() const {
  auto read = co_await state_->lock.read();
  if (!state_->value) co_return std::nullopt;
  co_return state_->value->user_id;
}

CmdError user_cmd_error_not_ready() { return {"not_ready", std::string(kNotReadyText), std::nullopt}; }
CmdError cmd_error_db(const db::Error& error) { return {"db_error", db_error_text(error), std::nullopt}; }
CmdError cmd_error_unauthenticated(std::string_view message) { return {"unauthenticated", std::string(message), std::nullopt}; }
CmdError session_switched_error() { return cmd_error_unauthenticated(kSessionSwitchedText); }

CmdError cmd_error_hidden_reply_mismatch(std::string_view reason) {
  return cmd_ctx::cmd_error_with_reason("internal", reason, "隐藏应用响应与请求不匹配");
}

std::optional<CmdError> hidden_commit_outcome_error(AppSettingCacheResult outcome) {
  switch (outcome) {
    case AppSettingCacheResult::applied:
      return std::nullopt;
    case AppSettingCacheResult::invalid_interval_scope:
      return cmd_ctx::cmd_error_with_reason("internal", "invalid_blacklist_interval_scope", "隐藏区间响应包含其他应用");
    case AppSettingCacheResult::session_changed:
      break;
  }
  return session_switched_error();
}

Awaitable<std::expected<UserContextGuard, CmdError>> acquire_user_cmd_ctx(const UserContextSlot& slot) {
  return slot.acquire();
}

std::expected<void, CmdError> require_auth_session_current(const UserContext& ctx) {
  if (!ctx.gate.is_current()) return std::unexpected(session_switched_error());
  return {};
}

std::expected<db::Pool, CmdError> session_database(const UserContext& ctx) {
  if (auto current = require_auth_session_current(ctx); !current) return std::unexpected(std::move(current.error()));
  if (!ctx.db) return std::unexpected(user_cmd_error_not_ready());
  return *ctx.db;
}

Awaitable<std::expected<std::optional<std::string>, CmdError>> access_token(const UserContext& ctx) {
  auto token = co_await ctx.token_source();
  if (!token) co_return std::unexpected(cmd_error_unauthenticated(token.error()));
  co_return std::move(*token);
}

namespace {

void emit_logged(platform::Shell& app, std::string_view event, const json::Value& payload, std::string_view failed) {
  if (auto sent = app.emit_all(event, payload); !sent) SLOG_WARN(kUserLogTarget, failed, {"e", sent.error()});
}

}  // namespace

std::expected<void, CmdError> emit_prefs_changed(platform::Shell& app, const SessionCommitGate& gate) {
  if (!gate.run_if_current([&] { emit_logged(app, "prefs:changed", json::Value(), "emit prefs:changed failed"); })) {
    return std::unexpected(session_switched_error());
  }
  return {};
}

std::expected<void, CmdError> emit_hidden_app_changed(platform::Shell& app, const SessionCommitGate& gate,
                                                      std::string_view bundle_id_as_sent) {
  const bool ran = gate.run_if_current([&] {
    emit_logged(app, "prefs:changed", json::Value(), "emit prefs:changed failed");
    emit_logged(app, "appsettings:changed", json::Value(std::string(bundle_id_as_sent)),
                "emit appsettings:changed failed");
  });
  if (!ran) return std::unexpected(session_switched_error());
  return {};
}

bool is_plausible_bundle_id(std::string_view bundle_id) {
  if (bundle_id.size() > 256 || text::trim_unicode(bundle_id).empty()) return false;
  bool ok = true;
  text::for_each_char(bundle_id, [&](std::uint32_t cp, std::string_view) {
    if (cp == '/' || cp == ':' || cp == '\\' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) ok = false;
  });
  return ok;
}

void IconRegistrationState::enqueue(std::string bundle_id) {
  if (cancel.is_cancelled() || (gate_ && !gate_->is_current()) || !is_plausible_bundle_id(bundle_id)) return;
  std::lock_guard lock(mutex_);
  if (queue_.size() >= capacity_) {
    SLOG_WARN(kUserLogTarget, "application registration queue full; manual retry remains available");
    return;
  }
  queue_.push_back(std::move(bundle_id));
}

std::vector<std::string> IconRegistrationState::queued() const {
  std::lock_guard lock(mutex_);
  return {queue_.begin(), queue_.end()};
}

}  // namespace sorvane::user

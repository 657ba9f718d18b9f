#include "feature/auth/account_closure/account_closure.hpp"

#include <exception>
#include <stop_token>
#include <utility>

#include "app/mod/lease_registry.hpp"
#include "feature/auth/account_closure/remove_account_dir.hpp"
#include "feature/auth/service_call.hpp"
#include "feature/auth/views.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/folders/known_folders.hpp"
#include "sorvane/v1/account_closure_service.pb.hpp"

namespace sorvane::auth {
namespace {

AuthCmdError status_unknown() { return invalid_response_error(kClosureStatusUnknownText); }

template <class M>
boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> closure_call(
    const AuthState& auth, const typename M::Request& request) {
  auto token = co_await guarded_access_token(auth, kClosureSessionChangedText);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<M>(auth, request, *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return closure_status_dto(reply->status);
}

}  // namespace

std::expected<AccountClosureStatusDto, AuthCmdError> closure_status_dto(
    const std::optional<v1::AccountClosureStatus>& status) {
  if (!status) return std::unexpected(status_unknown());
  if (!status->pending) return AccountClosureStatusDto{false, std::nullopt, std::nullopt, status->password_required};
  auto effective = timestamp_text(status->effective_at);
  if (!effective) return std::unexpected(status_unknown());
  return AccountClosureStatusDto{true, timestamp_text(status->requested_at), std::move(effective),
                                 status->password_required};
}

boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> account_closure_get(
    std::shared_ptr<AuthState> auth) {
  co_return co_await closure_call<v1::AccountClosureService::GetAccountClosure>(*auth, v1::GetAccountClosureRequest{});
}

boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> account_closure_request(
    std::shared_ptr<AuthState> auth, RequestAccountClosureArgs args) {
  co_return co_await closure_call<v1::AccountClosureService::RequestAccountClosure>(
      *auth, v1::RequestAccountClosureRequest{std::move(args.password)});
}

boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> account_closure_cancel(
    std::shared_ptr<AuthState> auth) {
  co_return co_await closure_call<v1::AccountClosureService::CancelAccountClosure>(
      *auth, v1::CancelAccountClosureRequest{});
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> account_closure_clear_local_data(
    std::shared_ptr<AuthState> auth, std::shared_ptr<session::AuthSessionLeaseRegistry> leases,
    ClearLocalAccountDataArgs args) {
  // Only the parsed value names the folder, never the text as sent.
  auto user = ids::Uuid::parse(text::trim_unicode(args.user_id));
  if (!user) co_return std::unexpected(auth_error_with_reason("invalid_argument", "invalid_user", "账号无效"));

  // A sign-in waits for the removal, and the removal for an assembly or a
  // teardown under way.
  auto commit = co_await auth->tokens->commit_lock().lock();
  auto assembly = co_await auth->tokens->hooks()->lock_assembly_guard();
  if (auth->tokens->current_refresh_token() || leases->snapshot().lease_id) {
    co_return std::unexpected(auth_error_with_reason("failed_precondition", "signed_in", "请先退出登录"));
  }

  auto account = platform::user_data_dir(auth->folders, *user);
  if (!account) {
    co_return std::unexpected(auth_error_with_reason("unavailable", "no_app_data_root", "找不到本机数据目录"));
  }

  std::expected<void, RemovalError> removed;
  try {
    // Interruptible: an aborted command waits for the removal to stop, so
    // the locks are held for as long as it runs.
    removed = co_await async::run_blocking(auth->tokens->blocking(), [folder = std::move(*account)](std::stop_token stop) {
      return remove_account_dir(folder, stop);
    });
  } catch (const std::exception&) {
    co_return std::unexpected(auth_error_with_reason("internal", "local_clear_failed", "清除失败，请稍后重试"));
  }
  if (!removed) {
    const std::string error = removed.error().display();
    SLOG_WARN(kClosureLogTarget, "local account data not cleared", {"error", error});
    co_return std::unexpected(
        auth_error_with_reason("internal", "local_clear_failed", "清除失败，请关闭其他 Sorvane 窗口后重试"));
  }
  co_return std::expected<void, AuthCmdError>{};
}

}  // namespace sorvane::auth

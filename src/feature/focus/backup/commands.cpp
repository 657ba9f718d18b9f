#include "feature/focus/backup/commands.hpp"

#include "feature/focus/tracker_commands/guards.hpp"

namespace sorvane::focus::backup {

using boost::asio::awaitable;

void LocalBackupServices::install(std::shared_ptr<LocalBackupService> service) {
  std::lock_guard lock(mutex_);
  if (current_ && current_ != service) current_->token().cancel();
  current_ = std::move(service);
}

std::shared_ptr<LocalBackupService> LocalBackupServices::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

namespace {

template <class T>
Reply<T> refuse(const CommandError& e) {
  return std::unexpected(json::to_value(e));
}

awaitable<std::expected<std::shared_ptr<LocalBackupService>, CommandError>> acquire(const Slot& slot,
                                                                                   const Services& services) {
  auto ctx = co_await slot->context();
  if (!ctx) co_return std::unexpected(ctx.error());
  auto service = services ? services->current() : nullptr;
  if (!service || service->token().is_cancelled()) co_return std::unexpected(cmd_error_focus_not_ready());
  co_return service;
}

Reply<LocalBackupStatusView> answer(const std::expected<LocalBackupStatus, LocalBackupError>& status) {
  if (!status) {
    const bool cancelled = status.error().kind == LocalBackupError::Kind::cancelled;
    return refuse<LocalBackupStatusView>(
        cmd_error_local_backup(cancelled ? LocalBackupFailure::cancelled : LocalBackupFailure::other));
  }
  return local_backup_status_view(*status);
}

}  // namespace

awaitable<Reply<LocalBackupStatusView>> focus_local_backup_start(Slot slot, Services services) {
  auto service = co_await acquire(slot, services);
  if (!service) co_return refuse<LocalBackupStatusView>(service.error());
  co_return answer(co_await (*service)->start());
}

awaitable<Reply<LocalBackupStatusView>> focus_local_backup_get(Slot slot, Services services) {
  auto service = co_await acquire(slot, services);
  if (!service) co_return refuse<LocalBackupStatusView>(service.error());
  co_return local_backup_status_view((*service)->status());
}

awaitable<Reply<LocalBackupStatusView>> focus_local_backup_cancel(Slot slot, Services services) {
  auto service = co_await acquire(slot, services);
  if (!service) co_return refuse<LocalBackupStatusView>(service.error());
  co_return answer(co_await (*service)->cancel());
}

}  // namespace sorvane::focus::backup

#pragma once

// The local backup commands of the pages: start a job, read it, cancel it.
// Each answers the job's status; the summary command stays with the focus
// status commands.

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/backup/service.hpp"
#include "feature/focus/commands/range_reads.hpp"

namespace sorvane::focus::backup {

// The signed-in session's backup service, installed at sign-in.
class LocalBackupServices {
 public:
  // Replaces the last session's service, which ends.
  void install(std::shared_ptr<LocalBackupService> service);
  std::shared_ptr<LocalBackupService> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<LocalBackupService> current_;
};

using Slot = std::shared_ptr<commands::FocusContextSource>;
using Services = std::shared_ptr<LocalBackupServices>;
template <class T>
using Reply = commands::Reply<T>;

boost::asio::awaitable<Reply<LocalBackupStatusView>> focus_local_backup_start(Slot slot, Services services);
boost::asio::awaitable<Reply<LocalBackupStatusView>> focus_local_backup_get(Slot slot, Services services);
boost::asio::awaitable<Reply<LocalBackupStatusView>> focus_local_backup_cancel(Slot slot, Services services);

}  // namespace sorvane::focus::backup

#include "feature/focus/backup/register.hpp"

#include "feature/focus/backup/commands.hpp"

namespace sorvane::focus::backup {

void register_local_backup(registry::Feature& f) {
  f.service<LocalBackupServices>(98, "LocalBackupServices", [](const registry::SetupInputs&) {
    return std::make_shared<LocalBackupServices>();
  });
  using router::task;
  const auto slot = router::state<commands::FocusContextSource>("slot");
  const auto services = router::state<LocalBackupServices>("services");
  f.command(task<"focus_local_backup_start">(&focus_local_backup_start, slot, services));
  f.command(task<"focus_local_backup_get">(&focus_local_backup_get, slot, services));
  f.command(task<"focus_local_backup_cancel">(&focus_local_backup_cancel, slot, services));
}

}  // namespace sorvane::focus::backup

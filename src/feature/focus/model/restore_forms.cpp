#include "feature/focus/model/restore_forms.hpp"

#include "feature/focus/model/time_texts.hpp"

namespace sorvane::focus {

LocalBackupStatusView local_backup_status_view(const LocalBackupStatus& status) {
  static constexpr std::string_view kStates[] = {"idle", "running", "paused", "completed", "stopped"};
  return {std::string(kStates[status.state <= 4 ? status.state : 4]), status.reason, status.done, status.total,
          status.stored};
}

LocalBackupSummary local_backup_summary(std::int64_t pending_count, std::optional<std::string_view> earliest_start,
                                        std::optional<std::string_view> latest_start, std::int64_t backed_up_count) {
  return {pending_count, backup_day_text(earliest_start), backup_day_text(latest_start), backed_up_count};
}

}  // namespace sorvane::focus

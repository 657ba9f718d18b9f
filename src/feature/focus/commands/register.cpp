#include "feature/focus/commands/register.hpp"

#include "feature/focus/commands/archived_day.hpp"
#include "feature/focus/commands/display_state.hpp"
#include "feature/focus/commands/known_apps.hpp"
#include "feature/focus/commands/period_totals.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/commands/status_commands.hpp"
#include "feature/focus/commands/timeline.hpp"
#include "feature/focus/commands/usage_summary.hpp"
#include "feature/focus/commands/session_jobs.hpp"

namespace sorvane::focus::commands {

void register_focus_commands(registry::Feature& f) {
  f.service<FocusContextSource>(96, "FocusContextSource",
                                [](const registry::SetupInputs& in) -> std::shared_ptr<FocusContextSource> {
                                  return std::make_shared<AssemblyContextSource>(in.tokens);
                                });
  register_focus_jobs(f);
  using router::arg;
  using router::task;
  const auto slot = router::state<FocusContextSource>("slot");
  f.command(task<"focus_get_blocks_range">(&focus_get_blocks_range, slot, arg<DateRangeArgs>("args")));
  f.command(task<"focus_dates_with_data">(&focus_dates_with_data, slot, arg<DateRangeArgs>("args")));
  f.command(task<"focus_list_record_devices">(&focus_list_record_devices, slot));
  f.command(task<"focus_get_usage_summary">(&focus_get_usage_summary, slot, arg<UsageSummaryArgs>("args")));
  f.command(task<"focus_get_period_totals">(&focus_get_period_totals, slot, arg<PeriodTotalsArgs>("args")));
  f.command(task<"focus_get_span_focus">(&focus_get_span_focus, slot, arg<SpanFocusArgs>("args")));
  f.command(task<"focus_restore_archived_records_day">(&focus_restore_archived_records_day, slot,
                                                       arg<std::string>("businessDate")));
  f.command(task<"focus_get_sync_status">(&focus_get_sync_status, slot));
  f.command(task<"focus_force_sync">(&focus_force_sync, slot));
  f.command(task<"focus_local_backup_summary">(&focus_local_backup_summary, slot));
  f.command(task<"focus_set_visual_day_start">(&focus_set_visual_day_start, slot, arg<std::uint8_t>("hour")));
  f.command(task<"focus_list_known_apps">(&focus_list_known_apps, slot));
  f.command(task<"focus_get_current_display_state">(&focus_get_current_display_state,
                                                    router::state<assembly::FocusStateSlot>("slot"),
                                                    router::state<assembly::FocusTrackerPiece>("tracker")));
  f.command(task<"focus_get_timeline_range">(&focus_get_timeline_range, slot, arg<TimelineRangeArgs>("args")));
}

}  // namespace sorvane::focus::commands

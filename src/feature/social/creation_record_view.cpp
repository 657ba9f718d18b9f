#include "feature/social/creation_record_view.hpp"

#include <algorithm>
#include <utility>

namespace sorvane::social {

namespace {

constexpr std::size_t kMaxTopApps = 3;

}  // namespace

CreationRecordSummaryView creation_record_summary_view(v1::CreationRecordSummary summary) {
  CreationRecordSummaryView view;
  view.window_end_date = std::move(summary.window_end_date);
  for (auto& app : summary.top_apps) {
    if (view.top_apps.size() == kMaxTopApps) break;
    // An app without time is dropped wherever it stands; a later one takes its place.
    if (app.seconds <= 0) continue;
    view.top_apps.push_back({std::move(app.app_key), std::move(app.display_name), app.seconds});
  }
  view.seven_day_seconds = std::max<std::int64_t>(summary.seven_day_seconds, 0);
  view.twenty_eight_day_seconds = std::max<std::int64_t>(summary.twenty_eight_day_seconds, 0);
  view.seven_day_active_days = std::clamp<std::int32_t>(summary.seven_day_active_days, 0, 7);
  view.twenty_eight_day_active_days = std::clamp<std::int32_t>(summary.twenty_eight_day_active_days, 0, 28);
  return view;
}

std::optional<CreationRecordSummaryView> creation_record_summary_view(
    std::optional<v1::CreationRecordSummary> summary) {
  if (!summary) return std::nullopt;
  return creation_record_summary_view(std::move(*summary));
}

}  // namespace sorvane::social

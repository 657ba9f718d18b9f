#include "feature/calendar/progress_link/progress_snapshot.hpp"
#include "kernel/text/hex.hpp"


#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "kernel/proto/codec.hpp"

namespace sorvane::calendar::progress_link {
namespace {

bool in_progress(PhaseState state) { return state == PhaseState::active || state == PhaseState::waiting; }

std::int32_t stage_of(PhaseState state) {
  if (state == PhaseState::completed) return 3;
  if (in_progress(state)) return 2;
  return 1;
}

}  // namespace

std::optional<v1::CommissionProgressSteps> build_steps(const ProjectProgress& progress) {
  std::size_t total = 0;
  std::size_t groups_with_phases = 0;
  std::optional<std::size_t> first_in_progress;
  std::optional<std::size_t> first_pending;
  for (const DeliverableProgress& deliverable : progress.deliverables) {
    if (!deliverable.phases.empty()) ++groups_with_phases;
    for (const PhaseProgress& phase : deliverable.phases) {
      ++total;
      if (!first_in_progress && in_progress(phase.state)) first_in_progress = total;
      if (!first_pending && phase.state == PhaseState::pending) first_pending = total;
    }
  }
  if (total == 0) return std::nullopt;

  v1::CommissionProgressSteps steps;
  std::size_t shown = 0;
  for (const DeliverableProgress& deliverable : progress.deliverables) {
    if (shown == kMaxShownPhases) break;
    if (deliverable.phases.empty()) continue;
    v1::CommissionProgressStep group;
    // A single group needs no heading: the page shows the project's title.
    if (groups_with_phases >= 2) group.name = deliverable.title;
    const std::size_t take = std::min(deliverable.phases.size(), kMaxShownPhases - shown);
    group.items.reserve(take);
    for (std::size_t i = 0; i < take; ++i) {
      const PhaseProgress& phase = deliverable.phases[i];
      v1::CommissionProgressStepItem item;
      item.name = phase.title;
      item.stage = stage_of(phase.state);
      item.feedback_flag = phase.feedback_flag && in_progress(phase.state);
      group.items.push_back(std::move(item));
    }
    shown += take;
    steps.groups.push_back(std::move(group));
  }

  const std::size_t omitted = std::min<std::size_t>(total - shown, kMaxOmittedPhases);
  steps.omitted_count = static_cast<std::int32_t>(omitted);
  // The position counts every phase, but the page only knows shown + omitted
  // of them, so a current phase past the counting cap is pinned to the end.
  const std::size_t position = first_in_progress.value_or(first_pending.value_or(0));
  steps.current_position = static_cast<std::int32_t>(std::min(position, shown + omitted));
  return steps;
}

std::int64_t tracked_minutes(std::int64_t tracked_seconds) {
  if (tracked_seconds <= 0) return 0;
  return std::min(tracked_seconds / 60, kMaxMinutes);
}

v1::CommissionProgressSnapshot build_snapshot(const ProjectProgress& progress,
                                              const v1::CommissionProgressDisplay& display, std::string title) {
  v1::CommissionProgressSnapshot snapshot;
  snapshot.title = std::move(title);
  if (display.queue || display.steps) snapshot.paused = progress.paused;
  if (display.queue) snapshot.commissions_ahead = progress.commissions_ahead;
  if (display.steps) snapshot.steps = build_steps(progress);
  if (display.duration) snapshot.minutes = tracked_minutes(progress.tracked_seconds);
  return snapshot;
}

std::string progress_digest(const ProjectProgress& progress) {
  v1::CommissionProgressSnapshot form;
  form.paused = progress.paused;
  form.commissions_ahead = progress.commissions_ahead;
  form.steps = build_steps(progress);
  // An encode fault leaves no digest: the progress counts as changed, and
  // sending it reports the fault.
  auto bytes = proto::encode(form);
  return bytes ? text::sha256_hex(*bytes) : std::string();
}

bool should_send(std::string_view digest, std::optional<std::string_view> stored_digest,
                 std::optional<std::int64_t> last_sent_ms, std::int64_t now_ms) {
  if (!stored_digest || *stored_digest != digest || !last_sent_ms) return true;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, *last_sent_ms, &age)) {
    age = *last_sent_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return age >= kResendAfterMs;
}

}  // namespace sorvane::calendar::progress_link

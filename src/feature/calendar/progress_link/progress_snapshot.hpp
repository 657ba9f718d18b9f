#pragma once
// The progress of a commission project as its progress link shows it, and the
// digest that tells whether it changed since it was last sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/v1/commission_progress_service.pb.hpp"
#include "sorvane/v1/progress_link_messages.pb.hpp"

namespace sorvane::calendar::progress_link {

enum class PhaseState : std::uint8_t { pending, active, waiting, completed, skipped, cancelled };

struct PhaseProgress {
  std::string title;
  PhaseState state = PhaseState::pending;
  bool feedback_flag = false;  // only shown while the phase is active or waiting
};

struct DeliverableProgress {
  std::string title;
  std::vector<PhaseProgress> phases;  // in the project's order
};

// What the builder needs of a project; the calendar fills it from its records.
struct ProjectProgress {
  std::vector<DeliverableProgress> deliverables;  // in the project's order
  bool paused = false;
  std::int32_t commissions_ahead = 0;
  std::int64_t tracked_seconds = 0;
};

inline constexpr std::size_t kMaxShownPhases = 32;
inline constexpr std::int32_t kMaxOmittedPhases = 10'000;
inline constexpr std::int64_t kMaxMinutes = 10'000'000;
inline constexpr std::int64_t kResendAfterMs = 86'400'000;

// None when the project has no phase at all.
std::optional<v1::CommissionProgressSteps> build_steps(const ProjectProgress& progress);

// Whole minutes of the tracked time, limited to 0..kMaxMinutes.
std::int64_t tracked_minutes(std::int64_t tracked_seconds);

// The progress reduced to what the display shows; drafts and drawing add nothing.
v1::CommissionProgressSnapshot build_snapshot(const ProjectProgress& progress,
                                              const v1::CommissionProgressDisplay& display, std::string title);

// 64 lower-case hex digits. Covers the steps, the queue position and the
// paused flag only, so the title, the display and the minutes never change it.
std::string progress_digest(const ProjectProgress& progress);

// Whether a progress with `digest` is due: it changed, was never sent, or the
// last send is a day old or more.
bool should_send(std::string_view digest, std::optional<std::string_view> stored_digest,
                 std::optional<std::int64_t> last_sent_ms, std::int64_t now_ms);

}  // namespace sorvane::calendar::progress_link

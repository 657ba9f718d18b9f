#include "feature/focus/model/evidence.hpp"

#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus {

ProtoTime proto_time_from_millis(std::int64_t ms) {
  const UtcInstant t = instant_from_millis(ms);
  return {t.seconds, static_cast<std::int32_t>(t.nanos)};
}

RewardEvidenceItem reward_evidence_item(const RewardEvidenceRow& row) {
  return {row.evidence_id.to_string(), proto_time_from_millis(row.started_at_ms),
          proto_time_from_millis(row.ended_at_ms), row.workspace_lease_generation};
}

std::string sync_reason_text(FocusSyncReason reason) { return json::encode(reason); }

}  // namespace sorvane::focus

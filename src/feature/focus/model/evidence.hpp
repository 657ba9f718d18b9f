#pragma once
// A stored reward evidence row as the evidence submission takes it.

#include <cstdint>

#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {

struct RewardEvidenceRow {
  ids::Uuid evidence_id;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::int64_t workspace_lease_generation = 0;
};

struct ProtoTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  bool operator==(const ProtoTime&) const = default;
};

struct RewardEvidenceItem {
  std::string evidence_id;
  ProtoTime started_at;
  ProtoTime ended_at;
  std::int64_t workspace_lease_generation = 0;
  bool operator==(const RewardEvidenceItem&) const = default;
};

// Milliseconds → floor seconds and the nanoseconds past them (−1 ms gives
// −1 s and 999,000,000 ns).
ProtoTime proto_time_from_millis(std::int64_t ms);

RewardEvidenceItem reward_evidence_item(const RewardEvidenceRow& row);

}  // namespace sorvane::focus

#include "app/mod/auth_lifecycle.hpp"

#include <string>

namespace sorvane::session {

std::string LifecycleError::text() const {
  switch (kind) {
    case Kind::AuthEpochOverflow:
      return "auth epoch exceeds the lifecycle encoding range";
    case Kind::NonIncreasingAuthEpoch:
      return "auth epoch must increase (current " + std::to_string(first) + ", requested " + std::to_string(second) +
             ")";
    case Kind::CommitInProgress:
      return "process shutdown commit is already in progress";
    case Kind::AuthEpochChanged:
      return "auth epoch changed (expected " + std::to_string(first) + ", observed " + std::to_string(second) + ")";
  }
  return {};
}

std::expected<std::uint64_t, LifecycleError> AuthLifecycleWord::raise_epoch() const {
  std::uint64_t current = word_->load(std::memory_order_acquire);
  for (;;) {
    if (current & kCommitBit) return std::unexpected(LifecycleError::commit_in_progress());
    std::uint64_t next = (current >> 1) + 1;
    if (next > kMaxEpoch) return std::unexpected(LifecycleError::overflow());
    if (word_->compare_exchange_weak(current, next << 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return next;
    }
  }
}

}  // namespace sorvane::session

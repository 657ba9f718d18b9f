#pragma once
// The auth lifecycle word: one process-wide 64-bit word whose bits 63..1 hold
// the auth epoch and whose bit 0 is set while a process shutdown commit is in
// progress. Copies of the handle share the word; the update service keeps one
// copy, the lease registry another.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace sorvane::session {

// The lifecycle error of the update coordinator; its text is what callers
// report.
struct LifecycleError {
  // In this order.
  enum class Kind : std::uint8_t { AuthEpochOverflow, NonIncreasingAuthEpoch, CommitInProgress, AuthEpochChanged };

  Kind kind = Kind::AuthEpochOverflow;
  // NonIncreasingAuthEpoch: current and requested epoch;
  // AuthEpochChanged: expected and observed epoch.
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  static LifecycleError overflow() { return {Kind::AuthEpochOverflow, 0, 0}; }
  static LifecycleError non_increasing(std::uint64_t current, std::uint64_t requested) {
    return {Kind::NonIncreasingAuthEpoch, current, requested};
  }
  static LifecycleError commit_in_progress() { return {Kind::CommitInProgress, 0, 0}; }
  static LifecycleError epoch_changed(std::uint64_t expected, std::uint64_t observed) {
    return {Kind::AuthEpochChanged, expected, observed};
  }

  std::string text() const;
  bool operator==(const LifecycleError&) const = default;
};

class AuthLifecycleWord {
 public:
  static constexpr std::uint64_t kCommitBit = 1;
  // The largest epoch the word can hold.
  static constexpr std::uint64_t kMaxEpoch = (std::uint64_t{1} << 63) - 1;

  // A new word holding 0.
  AuthLifecycleWord() : word_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  std::uint64_t load() const noexcept { return word_->load(std::memory_order_acquire); }
  std::uint64_t epoch() const noexcept { return load() >> 1; }
  bool commit_in_progress() const noexcept { return (load() & kCommitBit) != 0; }

  // Raises the epoch by one, keeping bit 0 clear, and returns the new epoch.
  // Refused while a shutdown commit is in progress and when the next epoch
  // would not fit.
  std::expected<std::uint64_t, LifecycleError> raise_epoch() const;

  // The word itself, for the process shutdown commit, which owns bit 0.
  std::atomic<std::uint64_t>& raw() const noexcept { return *word_; }

  friend bool operator==(const AuthLifecycleWord& a, const AuthLifecycleWord& b) noexcept { return a.word_ == b.word_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> word_;
};

}  // namespace sorvane::session

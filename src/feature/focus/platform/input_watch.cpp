#include "feature/focus/platform/input_watch.hpp"

namespace sorvane::focus {

void InputWatchShared::mark(std::uint32_t t) {
  const std::uint32_t bucket = t / 100;
  input_marks_[bucket % 64].store(bucket + 1);
}

void InputWatchShared::note_controller_event(std::uint32_t t) {
  std::uint64_t absent = 0;
  first_controller_event_.compare_exchange_strong(absent, (1ull << 32) | t);
}

void InputWatchShared::controllers_wake(std::uint32_t t) {
  first_controller_event_.store(0);
  store(controllers_woke_at_, t);
}

bool InputWatchShared::marked_near(std::uint32_t t) const {
  const std::uint32_t bucket = t / 100;
  for (std::uint32_t b = bucket - 2; b != bucket + 3; ++b) {
    if (input_marks_[b % 64].load() == b + 1) return true;
  }
  return false;
}

OptionalTick InputTimeReader::effective_input_time(bool ok, std::uint32_t system_time, std::uint32_t now) {
  if (!ok) return std::nullopt;
  if (!shared_->listening() || shared_->elevated_foreground()) {
    seen_ = system_time;
    pending_.reset();
    accepted_.reset();
    deferred_.reset();
    reported_ = system_time;
    return system_time;
  }
  if (!reported_) reported_ = system_time;
  const std::uint32_t base = *reported_;
  verify_pending(now);
  if (system_time != seen_ && system_time != pending_) {
    pending_ = system_time;
    verify_pending(now);
  }
  settle_deferred(now);
  std::uint32_t result = base;
  if (accepted_ && tick_after(*accepted_, result)) result = *accepted_;
  if (auto activity = shared_->last_activity(); activity && tick_after(*activity, result)) result = *activity;
  if (tick_after(result, system_time)) result = system_time;
  reported_ = result;
  return result;
}

void InputTimeReader::verify_pending(std::uint32_t now) {
  if (!pending_) return;
  const std::uint32_t p = *pending_;
  if (shared_->marked_near(p)) {
    seen_ = p;
    pending_.reset();
    return;
  }
  if (now - p <= 249) return;
  const OptionalTick rested = shared_->controllers_rested_at();
  const OptionalTick woke = shared_->controllers_woke_at();
  const bool resting =
      rested && !tick_after(*rested, p) && (!woke || tick_after(*woke, p) || !tick_after(*woke, *rested));
  if (resting) {
    raise(deferred_, p);
  } else {
    raise(accepted_, p);
    shared_->add_unaccounted();
  }
  seen_ = p;
  pending_.reset();
}

void InputTimeReader::settle_deferred(std::uint32_t now) {
  if (!deferred_) return;
  const OptionalTick woke = shared_->controllers_woke_at();
  if (!woke || !tick_after(*woke, *deferred_)) return;
  if (auto first = shared_->first_controller_event(); first && *first - *woke < 1001) {
    deferred_.reset();
    return;
  }
  if (now - *woke >= 1000) {
    raise(accepted_, *deferred_);
    shared_->add_unaccounted();
    deferred_.reset();
  }
}

}  // namespace sorvane::focus

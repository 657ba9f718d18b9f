#include "feature/focus/engine/policy.hpp"

#include <algorithm>
#include <mutex>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

bool inside(const std::optional<TimeWindow>& window, FileTime t) {
  if (!window) return false;
  if (window->start && t < *window->start) return false;
  if (window->end && t >= *window->end) return false;
  return true;
}

TextList normalise_list(const TextList& entries) {
  TextList out;
  for (const auto& e : entries) {
    std::string_view trimmed = text::trim_unicode(e);
    if (trimmed.empty()) continue;
    out.push_back(text::ascii_lowercase(std::string(trimmed)));
  }
  return out;
}

namespace {

template <class P>
bool same_shared(const std::shared_ptr<const P>& a, const std::shared_ptr<const P>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

}  // namespace

bool SegmentAttribution::operator==(const SegmentAttribution& other) const {
  return room_auth == other.room_auth && room == other.room && reward == other.reward &&
         same_shared(focus_whitelist, other.focus_whitelist) && same_shared(document_apps, other.document_apps) &&
         same_shared(title_apps, other.title_apps);
}

bool TrackingPolicy::same_content(const TrackingPolicy& other) const {
  return room_id == other.room_id && same_shared(focus_whitelist, other.focus_whitelist) &&
         same_shared(document_apps, other.document_apps) && same_shared(title_apps, other.title_apps) &&
         room_auth_window == other.room_auth_window && reward == other.reward;
}

TrackingPolicyPtr default_tracking_policy(std::chrono::seconds idle_threshold, FileTime now) {
  auto p = std::make_shared<TrackingPolicy>();
  p->idle_threshold = idle_threshold;
  p->revision = now;
  return p;
}

SegmentAttribution attribute_at(const TrackingPolicy& policy, FileTime t) {
  SegmentAttribution a;
  if (policy.reward && inside(policy.reward->window, t)) a.reward = policy.reward->id;
  a.focus_whitelist = policy.focus_whitelist;
  a.document_apps = policy.document_apps;
  a.title_apps = policy.title_apps;
  a.room = policy.room_id;
  a.room_auth = inside(policy.room_auth_window, t);
  return a;
}

FileTime attribution_period_start(const TrackingPolicy& policy, FileTime t) {
  FileTime result = std::min(t, policy.revision);
  auto consider = [&](const std::optional<FileTime>& bound) {
    if (bound && *bound <= t && *bound > result) result = *bound;
  };
  if (policy.reward) {
    consider(policy.reward->window.start);
    consider(policy.reward->window.end);
  }
  if (policy.room_auth_window) {
    consider(policy.room_auth_window->start);
    consider(policy.room_auth_window->end);
  }
  return result;
}

TrackingPolicyPtr build_tracking_policy(const PolicySources& sources, const TrackingPolicyPtr& published,
                                        FileTime now) {
  auto p = std::make_shared<TrackingPolicy>();
  p->idle_threshold = sources.idle_threshold;
  if (sources.focus_whitelist) p->focus_whitelist = std::make_shared<const TextList>(*sources.focus_whitelist);
  if (sources.document_apps)
    p->document_apps = std::make_shared<const ListPair>(
        ListPair{normalise_list(sources.document_apps->on), normalise_list(sources.document_apps->off)});
  if (sources.title_apps)
    p->title_apps = std::make_shared<const ListPair>(
        ListPair{normalise_list(sources.title_apps->on), normalise_list(sources.title_apps->off)});
  p->detect_audio_output_active = sources.detect_audio_output_active.value_or(true);
  p->detect_audio_input_active = sources.detect_audio_input_active.value_or(false);
  p->room_id = sources.room_id;
  p->room_auth_window = sources.room_auth_window;
  p->reward = sources.reward;
  p->revision = now;
  if (published && published->same_content(*p)) {
    p->revision = published->revision;
    // Keep the published lists so that attributions stay the same objects.
    p->focus_whitelist = published->focus_whitelist;
    p->document_apps = published->document_apps;
    p->title_apps = published->title_apps;
  }
  return p;
}

TrackingPolicyPtr TrackingPolicySlot::read() const {
  std::shared_lock lock(mutex_);
  return current_;
}

bool TrackingPolicySlot::publish(TrackingPolicyPtr next) {
  std::unique_lock lock(mutex_);
  if (current_ && current_->same_content(*next) && current_->idle_threshold == next->idle_threshold &&
      current_->detect_audio_output_active == next->detect_audio_output_active &&
      current_->detect_audio_input_active == next->detect_audio_input_active)
    return false;
  current_ = std::move(next);
  return true;
}

void TrackingPolicySlot::refresh(TrackingPolicyPtr& cached) const {
  std::shared_lock lock(mutex_);
  if (current_ != cached) cached = current_;
}

}  // namespace sorvane::focus

#pragma once
// The tracker's one immutable view of what to record: focus applications,
// title and document switches, the idle threshold, the audio flags, the room
// and the two windowed values (room authorisation, reward). The tracker
// reads it through a slot so that it never waits on the sources.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "feature/focus/model/calendar.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {

// A half-open span of wall time in file-time units; an absent bound is open.
struct TimeWindow {
  std::optional<FileTime> start;
  std::optional<FileTime> end;
  bool operator==(const TimeWindow&) const = default;
};
// An absent window holds no instant.
bool inside(const std::optional<TimeWindow>& window, FileTime t);

struct RewardWindow {
  std::int64_t id = 0;
  TimeWindow window;
  bool operator==(const RewardWindow&) const = default;
};

using TextList = std::vector<std::string>;
// An enabled and a disabled list, each normalised.
struct ListPair {
  TextList on;
  TextList off;
  bool operator==(const ListPair&) const = default;
};
using SharedTextList = std::shared_ptr<const TextList>;
using SharedListPair = std::shared_ptr<const ListPair>;

// Trimmed of Unicode white space, empty entries dropped, ASCII lower-cased;
// order and duplicates kept.
TextList normalise_list(const TextList& entries);

// What a segment takes from the policy at an instant.
struct SegmentAttribution {
  std::optional<std::int64_t> reward;
  SharedTextList focus_whitelist;
  SharedListPair document_apps;
  SharedListPair title_apps;
  std::optional<ids::Uuid> room;
  bool room_auth = false;
  // Same shared lists or equal contents.
  bool operator==(const SegmentAttribution& other) const;
};

struct TrackingPolicy {
  std::chrono::seconds idle_threshold{30};
  SharedTextList focus_whitelist = std::make_shared<const TextList>();
  SharedListPair document_apps = std::make_shared<const ListPair>();
  SharedListPair title_apps = std::make_shared<const ListPair>();
  FileTime revision = 0;
  bool detect_audio_output_active = true;
  bool detect_audio_input_active = false;
  std::optional<ids::Uuid> room_id;
  std::optional<TimeWindow> room_auth_window;
  std::optional<RewardWindow> reward;
  // Content equality: the idle threshold, the revision and the audio flags
  // do not count.
  bool same_content(const TrackingPolicy& other) const;
};
using TrackingPolicyPtr = std::shared_ptr<const TrackingPolicy>;

// The default used when the first build does not finish in time.
TrackingPolicyPtr default_tracking_policy(std::chrono::seconds idle_threshold, FileTime now);

SegmentAttribution attribute_at(const TrackingPolicy& policy, FileTime t);
// The latest instant not after t at which the attribution may have changed.
FileTime attribution_period_start(const TrackingPolicy& policy, FileTime t);

// What one build reads; each source is optional.
struct PolicySources {
  std::chrono::seconds idle_threshold{30};
  std::optional<TextList> focus_whitelist;  // already limited and expanded
  std::optional<ListPair> document_apps;    // none: no tracking configuration
  std::optional<ListPair> title_apps;
  std::optional<bool> detect_audio_output_active;
  std::optional<bool> detect_audio_input_active;
  std::optional<ids::Uuid> room_id;
  std::optional<TimeWindow> room_auth_window;
  std::optional<RewardWindow> reward;
};
// One build against the published snapshot: an equal one keeps its revision.
TrackingPolicyPtr build_tracking_policy(const PolicySources& sources, const TrackingPolicyPtr& published,
                                        FileTime now);

// The published snapshot; readers clone the pointer and let go at once.
class TrackingPolicySlot {
 public:
  explicit TrackingPolicySlot(TrackingPolicyPtr initial) : current_(std::move(initial)) {}
  TrackingPolicyPtr read() const;
  // Publishes when the content or the idle threshold or audio flags differ;
  // true when it did.
  bool publish(TrackingPolicyPtr next);
  // Takes the published snapshot into `cached` when it is another one.
  void refresh(TrackingPolicyPtr& cached) const;

 private:
  mutable std::shared_mutex mutex_;
  TrackingPolicyPtr current_;
};

}  // namespace sorvane::focus

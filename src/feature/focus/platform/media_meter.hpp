#pragma once
// Whether the foreground application plays sound or uses the microphone.
// Measuring is slow, so it runs on a thread of its own ("focus-media"); the
// tracker only swaps small messages with it, at most one request in flight
// and one a second, and never waits for it. A measurement that cannot tell
// answers unknown, which changes nothing (on Linux every answer is
// unknown: there is no per-application audio measurement).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "kernel/async/clock.hpp"
#include "platform/focus/process.hpp"

namespace sorvane::focus {

enum class MediaVerdict : std::uint8_t { no = 0, yes = 1, unknown = 2 };

struct MediaTarget {
  std::string path;
  platform::focus::Pid pid = 0;
  bool operator==(const MediaTarget&) const = default;
};

struct MediaRequest {
  MediaTarget target;
  bool check_playback = false;
  bool check_capture = false;
  std::uint64_t generation = 0;
  async::Clock::Instant requested_at{};
};

struct MediaVerdicts {
  MediaVerdict playback = MediaVerdict::unknown;
  MediaVerdict capture = MediaVerdict::unknown;
};

// One measurement of one target.
class MediaMeasurer {
 public:
  virtual ~MediaMeasurer() = default;
  virtual MediaVerdicts measure(const MediaRequest& request) = 0;
};
std::unique_ptr<MediaMeasurer> unknown_media_measurer();

struct MediaActivity {
  std::optional<async::Clock::Instant> playback;
  std::optional<async::Clock::Instant> capture;
  bool operator==(const MediaActivity&) const = default;
};

// What the tracker holds.
class MediaProbe {
 public:
  virtual ~MediaProbe() = default;
  // The last instants at which playback and capture were seen for the
  // target; takes a lock only briefly and never waits for the meter.
  virtual MediaActivity media_activity(const std::optional<MediaTarget>& target, bool check_playback,
                                       bool check_capture) = 0;
  // Forgets the target and what was seen of it.
  virtual void reset_media_meter() = 0;
};

class MediaMeter final : public MediaProbe {
 public:
  // `on_response` (tests) runs on the meter thread once an answer waits.
  MediaMeter(async::Clock& clock, std::unique_ptr<MediaMeasurer> measurer, std::function<void()> on_response = {});
  ~MediaMeter() override;

  MediaActivity media_activity(const std::optional<MediaTarget>& target, bool check_playback,
                               bool check_capture) override;
  void reset_media_meter() override;

 private:
  struct Response {
    MediaRequest request;
    MediaVerdicts verdicts;
  };
  void run();

  async::Clock& clock_;
  std::unique_ptr<MediaMeasurer> measurer_;
  std::function<void()> on_response_;

  // The two one-message channels between the client and the thread.
  std::mutex channel_mutex_;
  std::condition_variable channel_cv_;
  std::optional<MediaRequest> request_slot_;
  std::optional<Response> response_slot_;
  bool closed_ = false;
  std::thread thread_;
  bool thread_started_ = false;

  // The client's state.
  std::mutex client_mutex_;
  std::optional<MediaRequest> target_;  // target and flags; generation and time unused
  std::uint64_t generation_ = 0;
  bool active_ = false;
  bool outstanding_ = false;
  std::optional<async::Clock::Instant> last_request_;
  std::optional<async::Clock::Instant> playback_seen_;
  std::optional<async::Clock::Instant> capture_seen_;
};

// The process table of one measurement, by process id.
using ProcessTable = std::unordered_map<platform::focus::Pid, platform::focus::ProcessEntry>;
ProcessTable process_table_of(const std::vector<platform::focus::ProcessEntry>& entries);

// Whether sound of process q counts for the target process p: q is p; or,
// for a listed browser, any process of the same executable name; or p is
// one of q's four nearest ancestors.
bool process_belongs_to_target(platform::focus::Pid q, platform::focus::Pid p, std::string_view target_path,
                               const ProcessTable& table);

}  // namespace sorvane::focus

#include "feature/focus/platform/media_meter.hpp"

#include <algorithm>
#include <unordered_set>

#include "kernel/text/ascii_case.hpp"
#include "platform/focus/thread_name.hpp"

namespace sorvane::focus {

namespace {

class UnknownMeasurer final : public MediaMeasurer {
 public:
  MediaVerdicts measure(const MediaRequest&) override { return {}; }
};

constexpr std::string_view kBrowsers[] = {
    "arc.exe",      "brave.exe",      "opera.exe",        "360se.exe",         "chrome.exe",      "msedge.exe",
    "liebao.exe",   "yandex.exe",     "firefox.exe",      "vivaldi.exe",       "thorium.exe",     "maxthon.exe",
    "chromium.exe", "waterfox.exe",   "360chrome.exe",    "qqbrowser.exe",     "ucbrowser.exe",   "twinkstar.exe",
    "seamonkey.exe", "centbrowser.exe", "2345explorer.exe", "sogouexplorer.exe"};

}  // namespace

std::unique_ptr<MediaMeasurer> unknown_media_measurer() { return std::make_unique<UnknownMeasurer>(); }

MediaMeter::MediaMeter(async::Clock& clock, std::unique_ptr<MediaMeasurer> measurer, std::function<void()> on_response)
    : clock_(clock), measurer_(std::move(measurer)), on_response_(std::move(on_response)) {}

MediaMeter::~MediaMeter() {
  {
    std::lock_guard lock(channel_mutex_);
    closed_ = true;
  }
  channel_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MediaMeter::run() {
  platform::focus::set_current_thread_name("focus-media");
  for (;;) {
    MediaRequest request;
    {
      std::unique_lock lock(channel_mutex_);
      channel_cv_.wait(lock, [&] { return closed_ || request_slot_.has_value(); });
      if (closed_) return;
      request = std::move(*request_slot_);
      request_slot_.reset();
    }
    MediaVerdicts verdicts = measurer_->measure(request);
    {
      std::lock_guard lock(channel_mutex_);
      if (closed_) return;
      response_slot_ = Response{std::move(request), verdicts};
    }
    if (on_response_) on_response_();
  }
}

MediaActivity MediaMeter::media_activity(const std::optional<MediaTarget>& target, bool check_playback,
                                         bool check_capture) {
  std::lock_guard lock(client_mutex_);
  const auto now = clock_.now();
  if (target && target->pid != 0 && !target->path.empty() && (check_playback || check_capture)) {
    if (!target_ || target_->target != *target || target_->check_playback != check_playback ||
        target_->check_capture != check_capture) {
      target_ = MediaRequest{*target, check_playback, check_capture, 0, {}};
      ++generation_;
      playback_seen_.reset();
      capture_seen_.reset();
      last_request_.reset();
    }
    active_ = true;
  } else {
    active_ = false;
  }

  std::optional<Response> response;
  {
    std::lock_guard channel(channel_mutex_);
    response.swap(response_slot_);
  }
  if (response) {
    outstanding_ = false;
    if (response->request.generation == generation_) {
      const auto at = response->request.requested_at;
      if (response->verdicts.playback == MediaVerdict::yes) playback_seen_ = std::max(playback_seen_.value_or(at), at);
      if (response->verdicts.capture == MediaVerdict::yes) capture_seen_ = std::max(capture_seen_.value_or(at), at);
    }
  }

  if (!outstanding_ && active_ && target_ && (!last_request_ || now - *last_request_ >= std::chrono::seconds(1))) {
    MediaRequest request{target_->target, target_->check_playback, target_->check_capture, generation_, now};
    bool accepted = false;
    {
      std::lock_guard channel(channel_mutex_);
      if (!request_slot_ && !closed_) {
        request_slot_ = std::move(request);
        accepted = true;
        if (!thread_started_) {
          thread_started_ = true;
          try {
            thread_ = std::thread([this] { run(); });
          } catch (const std::system_error&) {
            closed_ = true;  // no meter for the life of this object
            accepted = false;
          }
        }
      }
    }
    if (accepted) {
      channel_cv_.notify_one();
      outstanding_ = true;
      last_request_ = now;
    }
  }
  if (!active_) return {};
  return {playback_seen_, capture_seen_};
}

void MediaMeter::reset_media_meter() {
  std::lock_guard lock(client_mutex_);
  target_.reset();
  ++generation_;
  playback_seen_.reset();
  capture_seen_.reset();
  last_request_.reset();
  active_ = false;
}

ProcessTable process_table_of(const std::vector<platform::focus::ProcessEntry>& entries) {
  ProcessTable table;
  for (const auto& e : entries) table.emplace(e.pid, e);
  return table;
}

bool process_belongs_to_target(platform::focus::Pid q, platform::focus::Pid p, std::string_view target_path,
                               const ProcessTable& table) {
  if (q == 0 || p == 0) return false;
  if (q == p) return true;
  const auto cut = target_path.find_last_of("\\/");
  const std::string_view target_name = cut == std::string_view::npos ? target_path : target_path.substr(cut + 1);
  if (std::find(std::begin(kBrowsers), std::end(kBrowsers), target_name) != std::end(kBrowsers)) {
    auto it = table.find(q);
    if (it != table.end() && text::equals_ignore_ascii_case(it->second.exe_name, target_name)) return true;
  }
  std::unordered_set<platform::focus::Pid> visited{q};
  platform::focus::Pid current = q;
  for (int generation = 0; generation < 4; ++generation) {
    auto it = table.find(current);
    if (it == table.end() || it->second.parent == 0) return false;
    current = it->second.parent;
    if (!visited.insert(current).second) return false;
    if (current == p) return true;
  }
  return false;
}

}  // namespace sorvane::focus

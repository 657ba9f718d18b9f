#include "feature/alert/native.hpp"

#include "feature/alert/texts.hpp"
#include "kernel/async/oneshot.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>

namespace sorvane::alert {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::alert::native";
constexpr std::string_view kUnavailable = "alert worker unavailable";
constexpr std::string_view kStopped = "alert worker stopped";
constexpr std::string_view kTimedOut = "toast timed out";
// Custom sounds are at most 5 MiB; anything far larger is not a sound.
constexpr std::uintmax_t kMaxSoundFile = std::uintmax_t{64} << 20;

using ToastAnswer = std::expected<void, std::string>;

struct PlaySound {
  SoundSource source;
  double gain = 0;
};
struct ShowToast {
  async::OneshotSender<ToastAnswer> answer;
  ToastRequest request;
};
struct QuerySetting {
  async::OneshotSender<NotificationSetting> answer;
  std::string app_id;
};
struct StopSound {
  async::OneshotSender<std::monostate> answer;
};
struct RemoveToast {
  std::string app_id;
  std::string tag;
};
// From the service, through the notifier.
struct ServiceAction {
  std::uint32_t id = 0;
  std::string action;
};
struct ServiceClosed {
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
};
// The stop deadline of the sound started as `generation`.
struct SoundDue {
  std::uint64_t generation = 0;
};

using Message = std::variant<PlaySound, ShowToast, QuerySetting, StopSound, RemoveToast, ServiceAction, ServiceClosed,
                             SoundDue>;

bool has(const std::vector<std::string>& caps, std::string_view cap) {
  return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

std::expected<std::shared_ptr<const std::string>, std::string> sound_bytes(const SoundSource& source) {
  if (const auto* wav = std::get_if<WavSound>(&source)) return wav->bytes;
  const std::filesystem::path& path = std::get<FileSound>(source).path;
  if (!path.is_absolute()) return std::unexpected("not an absolute path");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > kMaxSoundFile) return std::unexpected("sound file too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("sound file cannot be opened");
  auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("sound file cannot be read");
  return bytes;
}

std::thread start_named(std::function<void()> body) {
  std::thread t(std::move(body));
  pthread_setname_np(t.native_handle(), "sorvane-alerts");
  return t;
}

}  // namespace

struct AlertThread::Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Message> messages;
  bool closed = false;

  bool put(Message m) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      messages.push_back(std::move(m));
    }
    cv.notify_one();
    return true;
  }

  std::optional<Message> take() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return closed || !messages.empty(); });
    if (messages.empty()) return std::nullopt;
    Message m = std::move(messages.front());
    messages.pop_front();
    return m;
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    cv.notify_all();
  }
};

namespace {

// Everything the thread owns; touched only on the thread.
class Worker {
 public:
  Worker(AlertThread::Ports& ports, std::weak_ptr<AlertThread::Queue> queue) : ports_(ports), queue_(std::move(queue)) {}

  void handle(Message& message) {
    std::visit([this](auto& m) { on(m); }, message);
  }

  void finish() {
    stop_sound();
    kept_.clear();
  }

 private:
  struct Kept {
    std::string tag;
    std::uint32_t id = 0;
    std::function<void(std::string)> on_activated;
    std::function<void()> on_dismissed;
  };

  void on(ShowToast& m) {
    // Nobody waits any more: showing it now would put it beside the card
    // the worker has shown instead.
    if (m.answer.is_closed()) return;
    const ToastRequest& r = m.request;
    auto caps = ports_.notifier->capabilities();
    if (!caps) {
      m.answer.send(std::unexpected(std::move(caps.error())));
      return;
    }
    std::uint32_t replaces = 0;
    for (const Kept& k : kept_) {
      if (k.tag == r.tag) replaces = k.id;
    }
    auto id = ports_.notifier->notify(build_desktop_notification(r.content, *caps, replaces, r.app_id));
    if (!id) {
      m.answer.send(std::unexpected(std::move(id.error())));
      return;
    }
    std::erase_if(kept_, [&](const Kept& k) { return k.tag == r.tag; });
    if (m.answer.is_closed()) {
      // The service was slower than the requester's patience.
      close_quietly(*id);
      return;
    }
    if (kept_.size() >= kKeptNotifications) kept_.pop_front();
    kept_.push_back({r.tag, *id, r.on_activated, r.on_dismissed});
    m.answer.send({});
  }

  void on(QuerySetting& m) {
    auto caps = ports_.notifier->capabilities();
    m.answer.send(caps ? NotificationSetting::enabled : NotificationSetting::unknown);
  }

  void on(StopSound& m) {
    stop_sound();
    m.answer.send(std::monostate{});
  }

  void on(RemoveToast& m) {
    std::vector<std::uint32_t> ids;
    for (const Kept& k : kept_) {
      if (k.tag == m.tag) ids.push_back(k.id);
    }
    std::erase_if(kept_, [&](const Kept& k) { return k.tag == m.tag; });
    for (std::uint32_t id : ids) close_quietly(id);
  }

  void on(PlaySound& m) {
    stop_sound();
    auto bytes = sound_bytes(m.source);
    std::expected<void, std::string> played;
    if (!bytes) {
      played = std::unexpected(std::move(bytes.error()));
    } else {
      const double gain = std::isnan(m.gain) ? 0.0 : std::clamp(m.gain, 0.0, 1.0);
      played = ports_.sink->play(*bytes, gain, [](std::string error) {
        SLOG_WARN(kTarget, "alert sound failed while playing", {"error", error});
      });
    }
    if (!played) {
      SLOG_WARN(kTarget, "alert sound did not play", {"error", played.error()});
      return;
    }
    playing_ = ++generation_;
    if (ports_.schedule) {
      ports_.schedule(kSoundLimit, [queue = queue_, g = playing_] {
        if (auto q = queue.lock()) q->put(SoundDue{g});
      });
    }
  }

  void on(SoundDue& m) {
    if (playing_ == m.generation) stop_sound();
  }

  void on(ServiceAction& m) {
    for (const Kept& k : kept_) {
      if (k.id == m.id) {
        if (k.on_activated) k.on_activated(m.action);
        return;
      }
    }
  }

  void on(ServiceClosed& m) {
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.id == m.id; });
    if (it == kept_.end()) return;
    // The service has forgotten the id: nothing can replace or close it now.
    auto dismissed = std::move(it->on_dismissed);
    kept_.erase(it);
    if (dismissed) dismissed();
  }

  void stop_sound() {
    if (playing_ == 0) return;
    playing_ = 0;
    ports_.sink->stop();
  }

  void close_quietly(std::uint32_t id) {
    if (auto closed = ports_.notifier->close(id); !closed) {
      SLOG_DEBUG(kTarget, "alert toast already gone", {"error", closed.error()});
    }
  }

  AlertThread::Ports& ports_;
  std::weak_ptr<AlertThread::Queue> queue_;
  std::deque<Kept> kept_;
  std::uint64_t generation_ = 0;
  std::uint64_t playing_ = 0;
};

}  // namespace

AlertThread::AlertThread(Ports ports) : ports_(std::move(ports)) {
  if (!ports_.start) ports_.start = &start_named;
}

AlertThread::~AlertThread() {
  if (queue_) queue_->close();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<AlertThread::Queue> AlertThread::ready() {
  std::call_once(started_, [this] {
    auto queue = std::make_shared<Queue>();
    std::weak_ptr<Queue> weak = queue;
    ports_.notifier->set_events(
        {[weak](std::uint32_t id, std::string action) {
           if (auto q = weak.lock()) q->put(ServiceAction{id, std::move(action)});
         },
         [weak](std::uint32_t id, std::uint32_t reason) {
           if (auto q = weak.lock()) q->put(ServiceClosed{id, reason});
         }});
    try {
      thread_ = ports_.start([this, queue] {
        Worker worker(ports_, queue);
        while (auto message = queue->take()) {
          try {
            worker.handle(*message);
          } catch (const std::exception& e) {
            SLOG_WARN(kTarget, "alert request failed", {"error", e.what()});
          }
        }
        worker.finish();
      });
      queue_ = std::move(queue);
    } catch (const std::exception& e) {
      SLOG_WARN(kTarget, "alert worker failed to start", {"error", e.what()});
    }
  });
  return queue_;
}

boost::asio::awaitable<std::expected<void, std::string>> AlertThread::show_toast(ToastRequest request,
                                                                                 async::Clock& clock,
                                                                                 async::Clock::Duration deadline) {
  auto queue = ready();
  if (!queue) co_return std::unexpected(std::string(kUnavailable));
  auto [sender, receiver] = async::Oneshot<ToastAnswer>::create();
  if (!queue->put(ShowToast{std::move(sender), std::move(request)})) co_return std::unexpected(std::string(kStopped));
  auto answer = co_await async::timeout(clock, deadline, receiver.receive());
  if (!answer) co_return std::unexpected(std::string(kTimedOut));
  if (!*answer) co_return std::unexpected(std::string(kStopped));
  co_return std::move(**answer);
}

void AlertThread::remove_alert_toast(std::string app_id, std::string tag) {
  if (auto queue = ready()) queue->put(RemoveToast{std::move(app_id), std::move(tag)});
}

boost::asio::awaitable<NotificationSetting> AlertThread::query_notification_setting(std::string app_id,
                                                                                   async::Clock& clock) {
  auto queue = ready();
  if (!queue) co_return NotificationSetting::unknown;
  auto [sender, receiver] = async::Oneshot<NotificationSetting>::create();
  if (!queue->put(QuerySetting{std::move(sender), std::move(app_id)})) co_return NotificationSetting::unknown;
  auto answer = co_await async::timeout(clock, kSettingDeadline, receiver.receive());
  if (!answer || !*answer) co_return NotificationSetting::unknown;
  co_return **answer;
}

boost::asio::awaitable<void> AlertThread::stop_alert_sound(async::Clock& clock) {
  auto queue = ready();
  if (!queue) co_return;
  auto [sender, receiver] = async::Oneshot<std::monostate>::create();
  if (!queue->put(StopSound{std::move(sender)})) co_return;
  co_await async::timeout(clock, kStopDeadline, receiver.receive());
}

void AlertThread::play_sound_source(SoundSource source, double gain) {
  if (auto queue = ready()) queue->put(PlaySound{std::move(source), gain});
}

// ---- Content ---------------------------------------------------------------------

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
    // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string build_toast_xml(AlertKind kind, std::string_view title, std::string_view body,
                            ui_language::UiLanguage language) {
  const bool long_kind = kind == AlertKind::reminder || kind == AlertKind::achievement;
  std::string xml = "<toast launch=\"open\"";
  xml += long_kind ? " duration=\"long\">" : " scenario=\"reminder\">";
  xml += "<visual><binding template=\"ToastGeneric\"><text>";
  xml += xml_escape(title);
  xml += "</text>";
  if (!text::trim_unicode(body).empty()) {
    xml += "<text>";
    xml += xml_escape(body);
    xml += "</text>";
  }
  xml += "<text placement=\"attribution\">";
  xml += xml_escape(source_label(kind, language));
  xml += "</text></binding></visual><actions>";
  for (AlertAction action : kind_buttons(kind)) {
    xml += "<action content=\"";
    xml += xml_escape(action_label(action, language));
    xml += "\" arguments=\"";
    xml += action_name(action);
    xml += "\" activationType=\"";
    xml += action == AlertAction::dismiss ? "system" : "foreground";
    xml += "\"/>";
  }
  xml += "</actions><audio silent=\"true\"/></toast>";
  return xml;
}

platform::notify::Notification build_desktop_notification(const ToastContent& content,
                                                          const std::vector<std::string>& capabilities,
                                                          std::uint32_t replaces_id, std::string_view app_id) {
  platform::notify::Notification n;
  n.app_name = std::string(kNotificationAppName);
  n.replaces_id = replaces_id;
  n.summary = content.title;
  if (!text::trim_unicode(content.body).empty()) {
    n.body = has(capabilities, "body-markup") ? xml_escape(content.body) : content.body;
  }
  if (has(capabilities, "actions")) {
    for (AlertAction action : kind_buttons(content.kind)) {
      n.actions.emplace_back(std::string(action_name(action)), std::string(action_label(action, content.language)));
    }
    n.actions.emplace_back("default", std::string(action_label(AlertAction::open, content.language)));
  }
  n.suppress_sound = true;
  n.desktop_entry = std::string(app_id);
  const bool long_kind = content.kind == AlertKind::reminder || content.kind == AlertKind::achievement;
  n.expire_timeout_ms = long_kind ? 25'000 : 0;
  return n;
}

AlertAction action_of_activation(std::string_view text) {
  if (text == "dismiss") return AlertAction::dismiss;
  if (text == "snooze") return AlertAction::snooze;
  if (text == "start_focus") return AlertAction::start_focus;
  return AlertAction::open;
}

bool play_alert_sound(AlertThread& thread, std::string_view sound_id, std::uint8_t volume,
                      const config::AlertsConfig& settings, const std::optional<std::filesystem::path>& sounds_dir,
                      const SystemSounds& system) {
  if (volume == 0) return false;
  std::optional<std::filesystem::path> custom;
  if (settings.custom_sound && sounds_dir) custom = *sounds_dir / settings.custom_sound->file;
  auto source = resolve_alert_sound(sound_id, custom, system);
  if (!source) return false;
  thread.play_sound_source(std::move(*source), static_cast<double>(std::min<std::uint8_t>(volume, 100)) / 100.0);
  return true;
}

}  // namespace sorvane::alert

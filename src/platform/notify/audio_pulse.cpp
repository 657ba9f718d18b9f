#include "platform/notify/audio.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvane::platform::notify {
namespace {

std::string pulse_error(int code) { return std::string("sound server: ") + pa_strerror(code); }

// One sound on its way out: a thread writes it in small pieces, so that a
// stop takes effect within one piece.
class Playback {
 public:
  Playback(pa_simple* stream, std::string samples, std::size_t piece, std::function<void(std::string)> on_failed)
      : stream_(stream), samples_(std::move(samples)), piece_(piece), on_failed_(std::move(on_failed)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Playback() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    pa_simple_free(stream_);
  }

 private:
  void run() {
    int error = 0;
    for (std::size_t at = 0; at < samples_.size(); at += piece_) {
      if (stopped()) break;
      const std::size_t n = std::min(piece_, samples_.size() - at);
      if (pa_simple_write(stream_, samples_.data() + at, n, &error) < 0) {
        if (on_failed_) on_failed_(pulse_error(error));
        return;
      }
    }
    // What the server still holds plays out unless a stop comes first.
    const pa_usec_t left = pa_simple_get_latency(stream_, &error);
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::microseconds(left), [&] { return stop_; });
    if (stop_) pa_simple_flush(stream_, &error);
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  pa_simple* stream_;
  std::string samples_;
  std::size_t piece_;
  std::function<void(std::string)> on_failed_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

class PulseSink final : public AudioSink {
 public:
  explicit PulseSink(std::string client_name) : client_name_(std::move(client_name)) {}

  std::expected<void, std::string> play(std::shared_ptr<const std::string> wav, double gain,
                                        std::function<void(std::string)> on_failed) override {
    stop();
    auto parsed = parse_pcm_wav(*wav);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    pa_sample_spec spec{};
    spec.format = parsed->bits == 8    ? PA_SAMPLE_U8
                  : parsed->bits == 16 ? PA_SAMPLE_S16LE
                  : parsed->bits == 24 ? PA_SAMPLE_S24LE
                                       : PA_SAMPLE_S32LE;
    spec.rate = parsed->rate;
    spec.channels = static_cast<std::uint8_t>(parsed->channels);
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, client_name_.c_str(), PA_STREAM_PLAYBACK, nullptr, "alert", &spec, nullptr, nullptr, &error);
    if (stream == nullptr) return std::unexpected(pulse_error(error));
    std::string samples(parsed->samples);
    scale_pcm(samples, parsed->bits, gain);
    // A twentieth of a second a piece.
    const std::size_t frame = static_cast<std::size_t>(parsed->channels) * (parsed->bits / 8);
    const std::size_t piece = std::max<std::size_t>(frame, frame * (parsed->rate / 20));
    std::lock_guard lock(mutex_);
    current_ = std::make_unique<Playback>(stream, std::move(samples), piece, std::move(on_failed));
    return {};
  }

  void stop() override {
    std::unique_ptr<Playback> ending;
    {
      std::lock_guard lock(mutex_);
      ending = std::move(current_);
    }
  }

 private:
  const std::string client_name_;
  std::mutex mutex_;
  std::unique_ptr<Playback> current_;
};

}  // namespace

std::shared_ptr<AudioSink> open_pulse_sink(std::string client_name) {
  return std::make_shared<PulseSink>(std::move(client_name));
}

}  // namespace sorvane::platform::notify

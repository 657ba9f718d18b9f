#pragma once
// Alert sounds: PCM WAV played once through the desktop's sound server
// (libpulse-simple). One sound at a time: playing stops the one before.
// Other formats are refused; the caller says so in its log.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::platform::notify {

// The samples of a PCM WAV file, as the file holds them.
struct PcmWav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;   // 8, 16, 24 or 32
  std::string_view samples;  // into the file's bytes
};

// Reads the "fmt " and "data" chunks of a RIFF/WAVE file with integer PCM
// samples (plain or extensible format); anything else is refused with why.
std::expected<PcmWav, std::string> parse_pcm_wav(std::string_view bytes);

// The samples scaled by `gain` (0 to 1), in place.
void scale_pcm(std::string& samples, std::uint16_t bits, double gain);

class AudioSink {
 public:
  virtual ~AudioSink() = default;

  // Starts playing the WAV file (the bytes stay alive while it plays) at
  // `gain` (0 to 1) and returns once it plays, or why it cannot.
  // `on_failed` hears a failure after the start, on the sink's thread.
  virtual std::expected<void, std::string> play(std::shared_ptr<const std::string> wav, double gain,
                                                std::function<void(std::string error)> on_failed) = 0;
  // Stops the sound that plays, if any; returns once it is silent.
  virtual void stop() = 0;
};

// The user's sound server; `client_name` names the program to it.
std::shared_ptr<AudioSink> open_pulse_sink(std::string client_name);

}  // namespace sorvane::platform::notify

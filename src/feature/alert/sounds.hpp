#pragma once
// What an alert's sound id plays: the imported custom file, a system sound
// file, or one of the six built-in sounds, which are synthesised in memory
// the first time they are asked for and kept as WAV bytes for the life of
// the process. Nothing here writes to disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::alert {

inline constexpr std::uint32_t kSampleRate = 44'100;

// A sound on disk (the custom sound, a system sound).
struct FileSound {
  std::filesystem::path path;
};
// A complete WAV file in memory, shared and never changed.
struct WavSound {
  std::shared_ptr<const std::string> bytes;
};
using SoundSource = std::variant<FileSound, WavSound>;

struct Note {
  float start_s;
  float hz;
  float gain;
};
struct Partial {
  float ratio;
  float amplitude;
  float decay_s;
};
struct BuiltinSound {
  std::string_view id;
  std::uint32_t samples;
  std::vector<Note> notes;
  std::vector<Partial> partials;
};

// The six recipes, in the order the settings list them.
const std::array<BuiltinSound, 6>& builtin_sounds();
const BuiltinSound* find_builtin_sound(std::string_view id);

// The sound's 16-bit samples, and the same as a mono 44.1 kHz PCM WAV file.
std::vector<std::int16_t> synthesize(const BuiltinSound& sound);
std::string encode_wav(const std::vector<std::int16_t>& samples);

// The WAV bytes of each built-in sound, made once per id.
class BuiltinSoundCache {
 public:
  // The bytes of a built-in id; nothing for any other id.
  std::shared_ptr<const std::string> get(std::string_view id);
  // How many sounds were synthesised so far.
  std::size_t synthesised() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string_view, std::shared_ptr<const std::string>>> entries_;
};

// The process's cache.
BuiltinSoundCache& builtin_sound_cache();

// Where the system sounds of the settings' "windows.*" ids would be found:
// this platform has no such folder, so none unless a test gives one.
struct SystemSounds {
  std::optional<std::filesystem::path> media_dir;
};

// The file name of a "windows.*" id, in the order the settings list them.
const std::array<std::pair<std::string_view, std::string_view>, 5>& system_sound_files();

// What to play for a sound id; nothing when there is nothing to play ("none",
// an unknown id, a missing file). `custom_path` is the imported sound's file.
std::optional<SoundSource> resolve_alert_sound(std::string_view id,
                                               const std::optional<std::filesystem::path>& custom_path,
                                               const SystemSounds& system = {},
                                               BuiltinSoundCache& cache = builtin_sound_cache());

}  // namespace sorvane::alert

// The settings file's costs against their floors, measured in the same run:
// - an idle poll of the runner (read and hash "settings.toml" and
//   "settings.exported") against bare reads plus SHA-256 of the same files;
// - loading and writing a full "config.toml" (8 theme presets, 50 pinned
//   rooms, 200-entry app lists) against toml++ reading it and toml++'s own
//   writer on the same document.
// Each line prints our time over the reference's (medians of repeated runs).

#include "feature/config/app_config.hpp"
#include "feature/settings_file/files.hpp"
#include "kernel/text/hex.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace sorvane;

template <class F>
double median_ns(F&& work, int inner) {
  std::vector<double> samples;
  for (int round = 0; round < 21; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < inner; ++i) work();
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / inner);
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

bool write_all(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string bare_read(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[16384];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

config::AppConfig full_config() {
  config::AppConfig c;
  for (int i = 0; i < 8; ++i) {
    c.appearance.theme_presets.push_back(
        {"preset-" + std::to_string(i), "Preset " + std::to_string(i),
         {"#1A2B3C", "#FFFFFF", "#F0F0F0", std::string("#123456"), std::nullopt, std::string("#ABCDEF")}});
  }
  c.appearance.custom_theme = c.appearance.theme_presets[0].theme;
  c.appearance.skin_id = "custom";
  for (int i = 0; i < 50; ++i) {
    c.floatpins["room-" + std::to_string(1000 + i)] = {"user-a-" + std::to_string(i), "user-b-" + std::to_string(i)};
  }
  for (int i = 0; i < 200; ++i) {
    const std::string app = "application" + std::to_string(i) + ".exe";
    c.tracking.screenshot_blacklist.push_back(app);
    c.tracking.screenshot_whitelist.push_back("w" + app);
    c.tracking.document_apps_enabled.push_back("d" + app);
    c.tracking.document_apps_disabled.push_back("e" + app);
    c.tracking.window_title_apps_on.push_back("t" + app);
    c.tracking.window_title_apps_off.push_back("u" + app);
  }
  c.tracking.screenshot_storage["0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"] = {"/home/u/shots", {"/old/a", "/old/b"}};
  c.main_window = config::MainWindowConfig{10, 20, 1280, 800, 1.25, false};
  return c;
}

}  // namespace

int main() {
  char folder[] = "/tmp/sorvane-bench-settings-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "bench_settings: cannot make a temporary folder\n");
    return 1;
  }
  const std::string settings = std::string(folder) + "/settings.toml";
  const std::string exported = std::string(folder) + "/settings.exported";
  settings_file::SettingsValues values{{"device.appearance.language", settings_file::Text{"system"}},
                                       {"device.appearance.opacity", settings_file::Number{0.85}},
                                       {"device.pomodoro.minutes", settings_file::Number{25}},
                                       {"device.pomodoro.label", settings_file::Text{"Focus"}}};
  const std::string text = settings_file::render_settings_document(values, settings_file::UiLanguage::english);
  if (!write_all(settings, text) || !write_all(exported, text)) {
    std::fprintf(stderr, "bench_settings: cannot write the settings files\n");
    return 1;
  }

  std::size_t sink = 0;
  const double ours_poll = median_ns(
      [&] {
        auto a = settings_file::read_settings_file(settings);
        auto b = settings_file::read_settings_file(exported);
        sink += a.hash.size() + b.hash.size() + (a.hash == b.hash);
      },
      200);
  const double floor_poll = median_ns(
      [&] {
        std::string a = text::sha256_hex(bare_read(settings));
        std::string b = text::sha256_hex(bare_read(exported));
        sink += a.size() + b.size() + (a == b);
      },
      200);

  auto serialized = config::serialize_app_config(full_config());
  if (!serialized || !config::read_app_config(*serialized)) {
    std::fprintf(stderr, "bench_settings: the full configuration does not round-trip\n");
    return 1;
  }
  const std::string& document = *serialized;
  const double ours_config = median_ns(
      [&] {
        auto c = config::read_app_config(document);
        auto back = config::serialize_app_config(*c);
        sink += back->size();
      },
      20);
  const double floor_config = median_ns(
      [&] {
        auto table = toml::parse(document);
        std::ostringstream out;
        out << toml::toml_formatter(table.table());
        sink += out.str().size();
      },
      20);

  std::remove(settings.c_str());
  std::remove(exported.c_str());
  ::rmdir(folder);

  std::printf("idle poll (read and hash both files): ours %.0f ns, bare reads + SHA-256 %.0f ns, ours/reference %.2f "
              "(target <= 1.2)\n",
              ours_poll, floor_poll, ours_poll / floor_poll);
  std::printf("load and write a full config.toml (%zu bytes): ours %.0f ns, toml++ read + its writer %.0f ns, "
              "ours/reference %.2f\n",
              document.size(), ours_config, floor_config, ours_config / floor_config);
  return sink == 0 ? 1 : 0;
}

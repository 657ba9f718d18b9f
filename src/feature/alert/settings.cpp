#include "feature/alert/settings.hpp"

#include "feature/alert/state.hpp"
#include "feature/alert/texts.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/fs/regular_file.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/utf8.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

namespace sorvane::alert {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::alert";
constexpr std::string_view kWorkerFailed = "alert_worker_failed";
constexpr std::array<std::string_view, 6> kExtensions = {"wav", "mp3", "m4a", "aac", "wma", "flac"};

using ViewReply = std::expected<AlertSettingsView, std::string>;

std::unexpected<std::string> code(std::string_view c) { return std::unexpected(std::string(c)); }

// Runs `work` on the blocking pool; a job that fails or is cancelled is
// "alert_worker_failed".
template <class F>
boost::asio::awaitable<std::expected<typename async::detail::BlockingResultOf<F>::type, std::string>> job(
    const AlertState& state, F work) {
  using R = typename async::detail::BlockingResultOf<F>::type;
  std::optional<R> out;
  try {
    out.emplace(co_await async::run_blocking(state.ports().blocking, std::move(work)));
  } catch (const std::exception&) {
    co_return code(kWorkerFailed);
  }
  co_return std::move(*out);
}

// "enabled", "disabled", "unknown".
std::string_view setting_text(NotificationSetting s) {
  static constexpr std::array<std::string_view, 3> kTexts{"enabled", "disabled", "unknown"};
  return kTexts.at(static_cast<std::size_t>(s));
}

config::AlertsConfig load_from(const std::shared_ptr<config::ConfigFile>& file) {
  if (!file) return config::normalize_alerts_config({});
  return config::normalize_alerts_config(file->load_app_config().alerts);
}

// The view of the settings as they are after `alerts`, sent to every
// window; the reply.
boost::asio::awaitable<AlertSettingsView> announce(platform::Shell& app, AlertState& state,
                                                   const config::AlertsConfig& alerts) {
  AlertSettingsView view = co_await build_alert_settings_view(state, alerts);
  emit_alert_settings_changed(app, view);
  co_return view;
}

bool regular_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
}

// ".tmp" and six random letters and digits, made exclusively.
std::expected<std::pair<int, std::filesystem::path>, std::string> make_temporary(const std::filesystem::path& dir) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kAlphabet[random() % kAlphabet.size()];
    std::filesystem::path path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::pair{fd, std::move(path)};
    if (errno != EEXIST) break;
  }
  return std::unexpected("copy_failed");
}

}  // namespace

std::expected<void, std::string> copy_at_most(int from, int to, std::uintmax_t limit) {
  std::array<char, 65536> buf{};
  std::uintmax_t total = 0;
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("copy_failed");
    }
    if (n == 0) return {};
    total += static_cast<std::uintmax_t>(n);
    if (total > limit) return std::unexpected("file_too_large");
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("copy_failed");
      }
      done += w;
    }
  }
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Steps of the import up to the copy: the temporary file holding the
// picked file, and the new file's name.
struct Staged {
  std::filesystem::path temporary;
  std::string file_name;
  std::string display_name;
};

std::expected<Staged, std::string> stage_import(const std::filesystem::path& picked,
                                                const std::optional<std::filesystem::path>& sounds_dir) {
  auto ext = config::custom_sound_extension(picked.filename().string());
  if (!ext) return std::unexpected("unsupported_format");
  // Links are followed; what they lead to must be a plain file.
  auto opened = fs::open_regular_file(picked, O_RDONLY);
  if (!opened) return std::unexpected("file_unreadable");
  Fd source{*opened};
  struct stat st {};
  if (::fstat(source.fd, &st) != 0) return std::unexpected("file_unreadable");
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size == 0 || size > kCustomSoundLimit) return std::unexpected("file_too_large");
  if (!sounds_dir) return std::unexpected("no_data_dir");
  std::error_code ec;
  std::filesystem::create_directories(*sounds_dir, ec);
  if (ec) return std::unexpected("copy_failed");
  auto temporary = make_temporary(*sounds_dir);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  Fd target{temporary->first};
  auto copied = copy_at_most(source.fd, target.fd, kCustomSoundLimit);
  if (copied && ::close(std::exchange(target.fd, -1)) != 0) copied = std::unexpected("copy_failed");
  if (!copied) {
    std::filesystem::remove(temporary->second, ec);
    return std::unexpected(std::move(copied.error()));
  }
  Staged staged{temporary->second, "custom." + *ext, {}};
  const std::string own_name = picked.filename().string();
  staged.display_name = own_name.empty() ? staged.file_name : custom_sound_display_name(own_name);
  return staged;
}

std::expected<config::AlertsConfig, std::string> finish_import(const Staged& staged,
                                                               const std::filesystem::path& sounds_dir,
                                                               const std::shared_ptr<config::ConfigFile>& file) {
  std::error_code ec;
  std::filesystem::rename(staged.temporary, sounds_dir / staged.file_name, ec);
  if (ec) {
    std::filesystem::remove(staged.temporary, ec);
    return std::unexpected("copy_failed");
  }
  for (std::string_view ext : kExtensions) {
    const std::string other = "custom." + std::string(ext);
    if (other != staged.file_name && regular_at(sounds_dir / other)) std::filesystem::remove(sounds_dir / other, ec);
  }
  if (!file) return std::unexpected("save_failed");
  auto updated = update_alerts_config(*file, [&](config::AlertsConfig& a) {
    a.custom_sound = config::CustomSound{staged.file_name, staged.display_name};
  });
  if (!updated) return std::unexpected("save_failed");
  return std::move(*updated);
}

}  // namespace

std::shared_ptr<config::ConfigFile> config_file_of(platform::Shell& app) {
  return app.states().try_get<config::ConfigFile>();
}

config::AlertsConfig load_alerts_config(platform::Shell& app) { return load_from(config_file_of(app)); }

boost::asio::awaitable<config::AlertsConfig> read_alerts_settings(platform::Shell& app, const AlertState& state) {
  try {
    co_return co_await async::run_blocking(state.ports().blocking, [file = config_file_of(app)] { return load_from(file); });
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
  co_return load_from(nullptr);
}

std::expected<config::AlertsConfig, config::ConfigError> update_alerts_config(config::ConfigFile& file,
                                                                                const AlertsUpdate& change) {
  config::AlertsConfig after;
  auto updated = file.update([&](config::AppConfig& c) {
    config::AlertsConfig alerts = config::normalize_alerts_config(std::move(c.alerts));
    change(alerts);
    c.alerts = config::normalize_alerts_config(std::move(alerts));
    after = c.alerts;
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  return after;
}

void apply_alert_settings_patch(config::AlertsConfig& a, const AlertSettingsPatch& p) {
  if (p.style) a.style = *p.style;
  if (p.volume) a.volume = std::min<std::uint8_t>(*p.volume, 100);
  const std::pair<const std::optional<bool>*, bool*> switches[] = {
      {&p.timer_alerts, &a.timer_alerts},           {&p.pomodoro_break_alert, &a.pomodoro_break_alert},
      {&p.reminder_alert, &a.reminder_alert},       {&p.message_popups, &a.message_popups},
      {&p.popup_friends, &a.popup_friends},         {&p.popup_activity, &a.popup_activity},
      {&p.popup_market, &a.popup_market},           {&p.popup_official, &a.popup_official},
      {&p.achievement_popup, &a.achievement_popup}};
  for (const auto& [given, setting] : switches) {
    if (*given) *setting = **given;
  }
  if (p.pomodoro_sound) a.pomodoro_sound = *p.pomodoro_sound;
  if (p.pomodoro_break_sound) a.pomodoro_break_sound = *p.pomodoro_break_sound;
  if (p.reminder_sound) a.reminder_sound = *p.reminder_sound;
  if (p.calendar_sound) a.calendar_sound = *p.calendar_sound;
}

std::optional<std::string> check_alert_settings_patch(const AlertSettingsPatch& p) {
  for (const auto* sound : {&p.pomodoro_sound, &p.pomodoro_break_sound, &p.reminder_sound, &p.calendar_sound}) {
    if (*sound && !config::is_known_alert_sound(**sound)) return "invalid_sound";
  }
  if (p.style && *p.style != "system" && *p.style != "popup") return "invalid_style";
  return std::nullopt;
}

std::vector<std::string> available_sound_ids(const SystemSounds& system) {
  std::vector<std::string> ids;
  for (const BuiltinSound& s : builtin_sounds()) ids.emplace_back(s.id);
  if (system.media_dir) {
    for (const auto& [id, file] : system_sound_files()) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(*system.media_dir / file, ec)) ids.emplace_back(id);
    }
  }
  return ids;
}

boost::asio::awaitable<AlertSettingsView> build_alert_settings_view(AlertState& state,
                                                                    const config::AlertsConfig& a) {
  AlertSettingsView v;
  v.style = a.style;
  v.volume = a.volume;
  v.pomodoro_sound = a.pomodoro_sound;
  v.pomodoro_break_sound = a.pomodoro_break_sound;
  v.reminder_sound = a.reminder_sound;
  v.calendar_sound = a.calendar_sound;
  if (a.custom_sound) v.custom_sound_name = a.custom_sound->name;
  v.sounds = available_sound_ids(state.ports().system_sounds);
  v.system = setting_text(co_await state.native().query_notification_setting(state.ports().app_id, state.clock()));
  v.timer_alerts = a.timer_alerts;
  v.pomodoro_break_alert = a.pomodoro_break_alert;
  v.reminder_alert = a.reminder_alert;
  v.message_popups = a.message_popups;
  v.popup_friends = a.popup_friends;
  v.popup_activity = a.popup_activity;
  v.popup_market = a.popup_market;
  v.popup_official = a.popup_official;
  v.achievement_popup = a.achievement_popup;
  co_return v;
}

void emit_alert_settings_changed(platform::Shell& app, const AlertSettingsView& view) {
  if (auto sent = app.emit_text_all("alert:settings-changed", json::encode(view)); !sent) {
    SLOG_DEBUG(kTarget, "alert settings change not broadcast", {"error", sent.error()});
  }
}

boost::asio::awaitable<ViewReply> alert_settings_get(std::reference_wrapper<platform::Shell> app,
                                                     std::shared_ptr<AlertState> state) {
  auto alerts = co_await job(*state, [file = config_file_of(app)] { return load_from(file); });
  if (!alerts) co_return std::unexpected(std::move(alerts.error()));
  co_return co_await build_alert_settings_view(*state, *alerts);
}

boost::asio::awaitable<ViewReply> alert_settings_set(std::reference_wrapper<platform::Shell> app,
                                                     std::shared_ptr<AlertState> state, AlertSettingsPatch patch) {
  if (auto refused = check_alert_settings_patch(patch)) co_return std::unexpected(std::move(*refused));
  auto stored = co_await job(*state, [file = config_file_of(app), patch]() -> std::optional<config::AlertsConfig> {
    if (!file) return std::nullopt;
    auto updated = update_alerts_config(*file, [&](config::AlertsConfig& a) { apply_alert_settings_patch(a, patch); });
    if (!updated) return std::nullopt;
    return std::move(*updated);
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return code("save_failed");
  co_return co_await announce(app, *state, **stored);
}

boost::asio::awaitable<ViewReply> alert_sound_import(std::reference_wrapper<platform::Shell> app,
                                                     std::shared_ptr<AlertState> state) {
  const UiLanguage language = ui_language::resolve_ui_language();
  OpenFileRequest request{std::string(sound_dialog_title(language)), std::string(sound_dialog_filter(language)), {}};
  for (std::string_view ext : kExtensions) request.extensions.emplace_back(ext);
  const DialogAnswer answer = co_await state->ports().dialog->pick_file(std::move(request));
  if (answer.kind == DialogAnswer::Kind::closed) co_return code("dialog_failed");
  if (answer.kind == DialogAnswer::Kind::cancelled) co_return co_await alert_settings_get(app, state);
  if (!answer.path) co_return code("file_unreadable");

  const auto sounds_dir = state->sounds_dir();
  auto staged = co_await job(*state, [picked = *answer.path, sounds_dir] { return stage_import(picked, sounds_dir); });
  if (!staged) co_return std::unexpected(std::move(staged.error()));
  if (!*staged) co_return std::unexpected(std::move(staged->error()));
  // Playback must not hold a file of the folder open while it changes.
  co_await state->native().stop_alert_sound(state->clock());
  auto stored = co_await job(*state, [staged = **staged, sounds_dir = *sounds_dir, file = config_file_of(app)] {
    return finish_import(staged, sounds_dir, file);
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::unexpected(std::move(stored->error()));
  co_return co_await announce(app, *state, **stored);
}

boost::asio::awaitable<ViewReply> alert_sound_clear_custom(std::reference_wrapper<platform::Shell> app,
                                                           std::shared_ptr<AlertState> state) {
  auto stored = co_await job(*state, [file = config_file_of(app)]() -> std::optional<config::AlertsConfig> {
    if (!file) return std::nullopt;
    auto updated = update_alerts_config(*file, [](config::AlertsConfig& a) { a.custom_sound.reset(); });
    if (!updated) return std::nullopt;
    return std::move(*updated);
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return code("save_failed");
  co_await state->native().stop_alert_sound(state->clock());
  if (auto dir = state->sounds_dir()) {
    auto removed = co_await job(*state, [dir = *dir] {
      std::error_code ec;
      for (std::string_view ext : kExtensions) std::filesystem::remove(dir / ("custom." + std::string(ext)), ec);
      return true;
    });
    if (!removed) co_return std::unexpected(std::move(removed.error()));
  }
  co_return co_await announce(app, *state, **stored);
}

boost::asio::awaitable<std::expected<void, std::string>> alert_sound_preview(std::reference_wrapper<platform::Shell> app,
                                                                             std::shared_ptr<AlertState> state,
                                                                             std::string sound, std::uint8_t volume) {
  if (!config::is_known_alert_sound(sound)) co_return code("invalid_sound");
  auto played = co_await job(*state, [state, file = config_file_of(app), sound, volume] {
    return play_alert_sound(state->native(), sound, std::min<std::uint8_t>(volume, 100), load_from(file),
                            state->sounds_dir(), state->ports().system_sounds);
  });
  if (!played) co_return std::unexpected(std::move(played.error()));
  co_return std::expected<void, std::string>{};
}

std::string custom_sound_display_name(std::string_view name) {
  constexpr std::size_t kMaxChars = 80;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t chars = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto* end = p + name.size();
  while (p < end && chars < kMaxChars) {
    std::uint32_t cp = 0;
    if (const std::size_t n = text::decode_utf8(p, end, cp); n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      // The longest start of a well-formed sequence becomes one U+FFFD.
      const std::uint8_t lead = *p++;
      const std::size_t want = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2
                               : lead >= 0xC2 && lead <= 0xDF                                 ? 1
                                                                                              : 0;
      for (std::size_t k = 0; k < want && p < end; ++k) {
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (k == 0 && lead == 0xE0) lo = 0xA0;
        if (k == 0 && lead == 0xED) hi = 0x9F;
        if (k == 0 && lead == 0xF0) lo = 0x90;
        if (k == 0 && lead == 0xF4) hi = 0x8F;
        if (*p < lo || *p > hi) break;
        ++p;
      }
      out += kReplacement;
    }
    ++chars;
  }
  return out;
}

}  // namespace sorvane::alert

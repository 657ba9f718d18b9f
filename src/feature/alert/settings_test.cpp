// The alert settings and the custom sound through their commands.

#include "feature/alert/settings.hpp"
#include "feature/alert/testing.hpp"

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace sorvane::alert {
namespace {

using testing::AlertWorld;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

const std::string kDefaultView =
    R"({"style":"system","volume":80,"pomodoro_sound":"sorvane.bell","pomodoro_break_sound":"sorvane.bell",)"
    R"("reminder_sound":"sorvane.chime","calendar_sound":"sorvane.marimba","custom_sound_name":null,)"
    R"("sounds":["sorvane.bell","sorvane.chime","sorvane.marimba","sorvane.crystal","sorvane.pulse","sorvane.alarm"],)"
    R"("system":"enabled","timer_alerts":true,"pomodoro_break_alert":true,"reminder_alert":true,)"
    R"("message_popups":true,"popup_friends":true,"popup_activity":true,"popup_market":true,)"
    R"("popup_official":true,"achievement_popup":true})";

// The value of one key of an answer's view.
std::string view_key(const std::string& answer, std::string_view key) {
  if (!answer.starts_with("ok:")) return answer;
  auto v = json::parse(answer.substr(3));
  const json::Value* found = v ? v->find(key) : nullptr;
  return found ? json::to_text(*found) : "<none>";
}

class AlertSettings : public ::testing::Test {
 protected:
  AlertWorld w;
};

TEST_F(AlertSettings, ADeviceWithoutConfigurationSeesTheDefaults) {
  EXPECT_EQ(w.call("alert_settings_get"), "ok:" + kDefaultView);
  EXPECT_TRUE(w.events.of("alert:settings-changed").empty());
  w.notifier->fail_with("notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(view_key(w.call("alert_settings_get"), "system"), "\"unknown\"");
}

TEST_F(AlertSettings, FileValuesAreReadLeniently) {
  w.write_config(
      "[alerts]\nstyle = \"POPUP\"\nvolume = -5\npomodoro_sound = \"sorvane.pulse\"\n"
      "reminder_sound = \"custom\"\n[alerts.custom_sound]\nfile = \"sub/custom.mp3\"\n");
  const std::string view = w.call("alert_settings_get");
  EXPECT_EQ(view_key(view, "style"), "\"system\"");
  EXPECT_EQ(view_key(view, "volume"), "0");
  EXPECT_EQ(view_key(view, "pomodoro_break_sound"), "\"sorvane.pulse\"") << "a missing break sound copies pomodoro's";
  EXPECT_EQ(view_key(view, "reminder_sound"), "\"sorvane.chime\"") << "the custom sound was dropped";
  EXPECT_EQ(view_key(view, "custom_sound_name"), "null");
  w.write_config("[alerts]\nvolume = \"50\"\n[alerts.custom_sound]\nfile = \"custom.wav\"\n");
  EXPECT_EQ(view_key(w.call("alert_settings_get"), "volume"), "80");
  EXPECT_EQ(view_key(w.call("alert_settings_get"), "custom_sound_name"), "\"\"");
}

TEST_F(AlertSettings, PatchesAreCheckedStoredAndAnnounced) {
  const struct {
    std::string args;
    std::string key;
    std::string stored;  // the key's value in the reply, or the refusal
  } cases[] = {
      {R"({"volume":150})", "volume", "100"},
      {R"({"volume":0})", "volume", "0"},
      {R"({"pomodoro_sound":"custom"})", "pomodoro_sound", "\"sorvane.bell\""},
      {R"({"reminder_sound":"windows.alarm03"})", "reminder_sound", "\"windows.alarm03\""},
      {R"({"style":"popup","timer_alerts":false})", "timer_alerts", "false"},
      {R"({"unknown":1,"style":null})", "style", "\"popup\""},
      {R"(["system",null,null,null,null,"none"])", "calendar_sound", "\"none\""},
      {R"([])", "calendar_sound", "\"none\""},
      {R"({"style":"loud","calendar_sound":"bell"})", "", "err:\"invalid_sound\""},
      {R"({"style":"Popup"})", "", "err:\"invalid_style\""},
  };
  std::size_t announced = 0;
  for (const auto& c : cases) {
    const std::string before = w.read_config();
    const std::string answer = w.call("alert_settings_set", R"({"args":)" + c.args + "}");
    if (c.key.empty()) {
      EXPECT_EQ(answer, c.stored) << c.args;
      EXPECT_EQ(w.read_config(), before) << "nothing written: " << c.args;
    } else {
      EXPECT_EQ(view_key(answer, c.key), c.stored) << c.args;
      ++announced;
      const auto changed = w.events.of("alert:settings-changed");
      ASSERT_EQ(changed.size(), announced) << c.args;
      EXPECT_EQ("alert:settings-changed@* " + answer.substr(3), changed.back());
    }
  }
  const std::string file = w.read_config();
  EXPECT_NE(file.find("volume = 0"), std::string::npos) << file;
  EXPECT_NE(file.find("reminder_sound = \"windows.alarm03\""), std::string::npos) << file;
  EXPECT_NE(file.find("pomodoro_sound = \"sorvane.bell\""), std::string::npos) << file;
}

TEST_F(AlertSettings, TheCommandLayerRefusesOutOfRangeArguments) {
  for (std::string_view args : {R"({"args":{"volume":300}})", R"({"args":{"volume":12.5}})",
                                R"({"args":{"volume":-1}})", R"({"args":{"timer_alerts":"true"}})",
                                R"({"args":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]})",
                                R"({})"}) {
    const std::string answer = w.call("alert_settings_set", args);
    EXPECT_TRUE(answer.starts_with("err:\"invalid args `args` for command `alert_settings_set`") ||
                answer == "err:\"command alert_settings_set missing required key args\"")
        << args << " -> " << answer;
  }
  EXPECT_FALSE(std::filesystem::exists(w.app_dir / "config.toml"));
}

TEST_F(AlertSettings, TwoConcurrentSettersBothSurvive) {
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    const bool on = i % 2 == 1;
    auto a = w.start("alert_settings_set", std::string(R"({"args":{"popup_market":)") + (on ? "true" : "false") + "}}");
    auto b = w.start("alert_settings_set", std::string(R"({"args":{"popup_official":)") + (on ? "true" : "false") + "}}");
    ASSERT_TRUE(a.wait().front().starts_with("ok:"));
    ASSERT_TRUE(b.wait().front().starts_with("ok:"));
    const std::string view = w.call("alert_settings_get");
    EXPECT_EQ(view_key(view, "popup_market"), on ? "true" : "false");
    EXPECT_EQ(view_key(view, "popup_official"), on ? "true" : "false");
  }
}

TEST_F(AlertSettings, AFullDiskKeepsTheFileWholeAndAnnouncesNothing) {
  ASSERT_TRUE(w.call("alert_settings_set", R"({"args":{"volume":40}})").starts_with("ok:"));
  const std::string before = w.read_config();
  w.events.clear();
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string answer = w.call("alert_settings_set", R"({"args":{"volume":60}})");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, "err:\"save_failed\"");
  EXPECT_EQ(w.read_config(), before);
  EXPECT_TRUE(w.events.of("alert:settings-changed").empty());
}

// ---- The custom sound ----------------------------------------------------------

class CustomSound : public AlertSettings {
 protected:
  std::filesystem::path picked(const std::string& name, std::size_t bytes) {
    const auto path = w.home.path() / "picked" / name;
    fs::testing::write_file(path, std::string(bytes, 'a'));
    return path;
  }
  std::string import(const std::filesystem::path& path) {
    w.dialog->pick(path);
    return w.call("alert_sound_import");
  }
  std::vector<std::string> sounds_folder() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(w.app_dir / "sounds", ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CustomSound, TheDialogAsksInTheInterfaceLanguageAndMayBeCancelledOrGone) {
  w.speak("ja");
  w.dialog->answer({DialogAnswer::Kind::cancelled, std::nullopt});
  EXPECT_EQ(w.call("alert_sound_import"), "ok:" + kDefaultView);
  EXPECT_TRUE(w.events.of("alert:settings-changed").empty());
  EXPECT_EQ(w.dialog->requests(), (std::vector<OpenFileRequest>{
                                      {"通知音を選択", "オーディオ", {"wav", "mp3", "m4a", "aac", "wma", "flac"}}}));
  EXPECT_EQ(w.call("alert_sound_import"), "err:\"dialog_failed\"");
  w.dialog->answer({DialogAnswer::Kind::picked, std::nullopt});
  EXPECT_EQ(w.call("alert_sound_import"), "err:\"file_unreadable\"");
}

TEST_F(CustomSound, OnlyRegularAudioFilesUpToFiveMebibytesAreTaken) {
  ::mkfifo((w.home.path() / "pipe.mp3").c_str(), 0600);
  std::filesystem::create_symlink(w.home.path() / "gone.mp3", w.home.path() / "dangling.mp3");
  std::filesystem::create_symlink(w.home.path() / "pipe.mp3", w.home.path() / "to-pipe.wav");
  const struct {
    std::filesystem::path path;
    std::string answer;
  } refused[] = {
      {picked("tone.ogg", 10), "err:\"unsupported_format\""},
      {picked("tone", 10), "err:\"unsupported_format\""},
      {picked("empty.wav", 0), "err:\"file_too_large\""},
      {picked("big.wav", kCustomSoundLimit + 1), "err:\"file_too_large\""},
      {w.home.path() / "pipe.mp3", "err:\"file_unreadable\""},
      {w.home.path() / "dangling.mp3", "err:\"file_unreadable\""},
      {w.home.path() / "to-pipe.wav", "err:\"file_unreadable\""},
      {w.home.path() / "picked", "err:\"unsupported_format\""},
  };
  for (const auto& c : refused) EXPECT_EQ(import(c.path), c.answer) << c.path;
  EXPECT_TRUE(sounds_folder().empty());
  EXPECT_TRUE(w.events.of("alert:settings-changed").empty());

  const std::string answer = import(picked("Full.MP3", kCustomSoundLimit));
  EXPECT_EQ(view_key(answer, "custom_sound_name"), "\"Full.MP3\"");
  EXPECT_EQ(sounds_folder(), std::vector<std::string>{"custom.mp3"});
  EXPECT_EQ(std::filesystem::file_size(w.app_dir / "sounds" / "custom.mp3"), kCustomSoundLimit);
  EXPECT_EQ(w.events.of("alert:settings-changed").size(), 1u);
  EXPECT_NE(w.read_config().find("[alerts.custom_sound]\nfile = \"custom.mp3\"\nname = \"Full.MP3\""),
            std::string::npos)
      << w.read_config();

  // A link to a plain file is followed.
  std::filesystem::create_symlink(picked("real.wav", 3), w.home.path() / "link.wav");
  EXPECT_EQ(view_key(import(w.home.path() / "link.wav"), "custom_sound_name"), "\"link.wav\"");
  EXPECT_EQ(sounds_folder(), std::vector<std::string>{"custom.wav"}) << "the mp3 of before is gone";
}

TEST(CopyAtMost, StopsOneByteAfterTheLimit) {
  fs::testing::TempDir dir;
  fs::testing::write_file(dir / "grown", std::string(11, 'x'));
  for (const auto& [limit, want] : {std::pair{11, "ok"}, std::pair{10, "file_too_large"}}) {
    Fd from{::open((dir / "grown").c_str(), O_RDONLY | O_CLOEXEC)};
    Fd to{::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    auto copied = copy_at_most(from.fd, to.fd, static_cast<std::uintmax_t>(limit));
    EXPECT_EQ(copied ? std::string("ok") : copied.error(), want) << limit;
    EXPECT_LE(std::filesystem::file_size(dir / "copy"), 11u);
  }
}

TEST_F(CustomSound, LongNamesAreCutByCharactersAndAFailedMoveKeepsTheOldSound) {
  std::string name;
  for (int i = 0; i < 85; ++i) name += "é";
  name += ".wav";
  const std::string answer = import(picked(name, 4));
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "é";
  EXPECT_EQ(view_key(answer, "custom_sound_name"), "\"" + cut + "\"");
  EXPECT_EQ(custom_sound_display_name("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");

  // custom.flac cannot replace a folder of that name.
  std::filesystem::create_directories(w.app_dir / "sounds" / "custom.flac" / "inside");
  EXPECT_EQ(import(picked("new.flac", 4)), "err:\"copy_failed\"");
  EXPECT_EQ(view_key(w.call("alert_settings_get"), "custom_sound_name"), "\"" + cut + "\"");
  EXPECT_TRUE(std::filesystem::exists(w.app_dir / "sounds" / "custom.wav"));
  for (const auto& e : std::filesystem::directory_iterator(w.app_dir / "sounds")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << "temporary file left";
  }
}

TEST_F(CustomSound, ClearingForgetsTheSoundAndItsFile) {
  ASSERT_TRUE(import(picked("a.wav", 4)).starts_with("ok:"));
  ASSERT_TRUE(w.call("alert_settings_set", R"({"args":{"calendar_sound":"custom"}})").starts_with("ok:"));
  const std::string cleared = w.call("alert_sound_clear_custom");
  EXPECT_EQ(view_key(cleared, "custom_sound_name"), "null");
  EXPECT_EQ(view_key(cleared, "calendar_sound"), "\"sorvane.marimba\"");
  EXPECT_TRUE(sounds_folder().empty());
  EXPECT_EQ(w.call("alert_sound_clear_custom"), cleared) << "clearing again succeeds";
  EXPECT_EQ(w.events.of("alert:settings-changed").size(), 4u);
}

TEST_F(CustomSound, PreviewPlaysKnownSoundsAtTheGivenVolume) {
  // Whatever the thread was asked, it has done once a stop is acknowledged.
  auto played = [&] {
    w.run([&]() -> boost::asio::awaitable<void> { co_await w.state->native().stop_alert_sound(*w.clock); });
    return w.sink->played();
  };
  EXPECT_EQ(w.call("alert_sound_preview", R"({"sound":"sorvane.chime","volume":0})"), "ok:null");
  EXPECT_EQ(w.call("alert_sound_preview", R"({"sound":"custom","volume":50})"), "ok:null");
  EXPECT_EQ(w.call("alert_sound_preview", R"({"sound":"windows.notify","volume":50})"), "ok:null");
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(w.call("alert_sound_preview", R"({"sound":"sorvane.chime","volume":255})"), "ok:null");
  auto got = played();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].gain, 1.0);
  EXPECT_EQ(got[0].wav->size(), 132'344u);
  ASSERT_TRUE(import(picked("mine.wav", 4)).starts_with("ok:"));
  EXPECT_EQ(w.call("alert_sound_preview", R"({"sound":"custom","volume":30})"), "ok:null");
  got = played();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(*got[1].wav, "aaaa");
  EXPECT_DOUBLE_EQ(got[1].gain, 0.3);
  EXPECT_EQ(w.call("alert_sound_preview", R"({"sound":"bell","volume":50})"), "err:\"invalid_sound\"");
}

}  // namespace
}  // namespace sorvane::alert

#include "feature/config/config_file.hpp"

#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/ui_language/ui_language.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

namespace sorvane::config {
namespace {

using fs::testing::read_file;
using fs::testing::write_file;

class ConfigFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  fs::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "com.sorvane.app" / "config.toml";
  ConfigFile file_{path_, clock_};

  std::vector<std::string> damaged_copies() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_.parent_path())) {
      std::string name = e.path().filename().string();
      if (name.starts_with("config.toml.damaged-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConfigFileTest, FirstPassCreatesTheFolderAndWritesDefaultsWithTheChange) {
  EXPECT_EQ(file_.load().state, FileState::missing);
  ASSERT_TRUE(file_.update_appearance_skin("forest").has_value());
  LoadOutcome loaded = file_.load();
  EXPECT_EQ(loaded.state, FileState::fine);
  AppConfig expected;
  expected.appearance.skin_id = "forest";
  EXPECT_EQ(loaded.config, expected);
  EXPECT_EQ(read_file(path_).find("floatpins"), std::string::npos);
}

TEST_F(ConfigFileTest, SettersStoreWhatTheyOwn) {
  ASSERT_TRUE(file_.set_appearance_locale("ja-JP").has_value());
  ASSERT_TRUE(file_.set_appearance_opacity(0.05).has_value());
  EXPECT_EQ(file_.load_appearance_config().opacity, 0.2);
  ASSERT_TRUE(file_.set_appearance_opacity(NAN).has_value());
  EXPECT_EQ(file_.load_appearance_config().opacity, 0.2);
  ASSERT_TRUE(file_.set_appearance_opacity(7).has_value());
  EXPECT_EQ(file_.load_appearance_config().opacity, 1.0);
  EXPECT_EQ(file_.load_appearance_config().locale, "ja-JP");

  TrackingConfig tracking;
  tracking.screenshot_storage["u"] = {"/shots", {}};
  ASSERT_TRUE(file_.save_tracking_config(tracking).has_value());
  EXPECT_EQ(file_.load_app_config().tracking.screenshot_storage.at("u").active_root, "/shots");

  auto toggled = [&](const char* room) { return file_.toggle_floatpin("u", room).value().second; };
  EXPECT_EQ(toggled("r1"), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(toggled("r2"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(toggled("r1"), (std::vector<std::string>{"r2"}));
  EXPECT_EQ(toggled("r2"), (std::vector<std::string>{}));
  EXPECT_TRUE(file_.load_app_config().floatpins.empty());
  EXPECT_EQ(read_file(path_).find("floatpins"), std::string::npos);
}

TEST_F(ConfigFileTest, DamagedFileIsCopiedAsideBeforeAPassWritesOverIt) {
  logging::LogCapture capture;
  const std::string damaged = "secret_marker = \"x\"\n[floating]\nvisible = \"yes\"\n";
  write_file(path_, damaged);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file_.load().state, FileState::damaged);
  auto warnings = [&] {
    int n = 0;
    for (const auto& line : capture.lines()) n += line.find("config.toml 无法使用") != std::string::npos;
    return n;
  };
  EXPECT_EQ(warnings(), 1);
  EXPECT_TRUE(capture.contains("floating.visible is not a boolean"));
  EXPECT_FALSE(capture.contains("secret_marker"));

  ASSERT_TRUE(file_.set_appearance_locale("en-US").has_value());
  ASSERT_EQ(damaged_copies(), (std::vector<std::string>{"config.toml.damaged-1700000000000"}));
  EXPECT_EQ(read_file(path_.parent_path() / damaged_copies()[0]), damaged);
  EXPECT_TRUE(capture.contains("config.toml.damaged-1700000000000"));
  EXPECT_EQ(file_.load_appearance_config().locale, "en-US");

  // Two newest copies stay; a copy's name never repeats.
  for (std::string bytes : {std::string("\xff\xfe"), std::string("[x"), std::string("a = 1\na = 2")}) {
    write_file(path_, bytes);
    ASSERT_TRUE(file_.update_appearance_skin("s").has_value());
    clock_->advance(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(damaged_copies(), (std::vector<std::string>{"config.toml.damaged-1700000000005",
                                                        "config.toml.damaged-1700000000010"}));
  EXPECT_EQ(read_file(path_.parent_path() / "config.toml.damaged-1700000000010"), "a = 1\na = 2");
  EXPECT_EQ(warnings(), 4);
}

TEST_F(ConfigFileTest, UnreadableFileIsNeverWrittenOver) {
  std::filesystem::create_directories(path_);  // a folder where the file should be
  EXPECT_EQ(file_.load().state, FileState::damaged);
  auto failed = file_.update_appearance_skin("s");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ConfigError::Kind::io);
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(ConfigFileTest, FailuresLeaveTheFileAsItWas) {
  ConfigFile nowhere(std::nullopt, clock_);
  auto no_path = nowhere.update_appearance_skin("s");
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error().kind, ConfigError::Kind::not_found);
  EXPECT_EQ(no_path.error().message, "home dir 不可解析");
  EXPECT_EQ(nowhere.load_app_config(), AppConfig{});

  // The folder cannot be made: a file stands in its place.
  write_file(dir_ / "blocked", "");
  ConfigFile blocked(dir_ / "blocked" / "config.toml", clock_);
  EXPECT_FALSE(blocked.update_appearance_skin("s").has_value());

  // The device fills up mid-write: the old file stays whole.
  ASSERT_TRUE(file_.update_appearance_skin("before").has_value());
  const std::string before = read_file(path_);
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = file_.update_appearance_skin("after");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(read_file(path_), before);
}

TEST_F(ConfigFileTest, ConcurrentSettersBothSurvive) {
  constexpr int kRounds = 40;
  std::thread pins([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(file_.toggle_floatpin("u", "r" + std::to_string(i)).has_value());
  });
  std::thread skins([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(file_.update_appearance_skin("s" + std::to_string(i)).has_value());
  });
  pins.join();
  skins.join();
  AppConfig c = file_.load_app_config();
  EXPECT_EQ(c.floatpins.at("u").size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(c.appearance.skin_id, "s" + std::to_string(kRounds - 1));
}

TEST_F(ConfigFileTest, InterfaceLanguageFollowsTheLocale) {
  auto shared = std::make_shared<ConfigFile>(path_, clock_);
  install_ui_language_source(shared);
  ASSERT_TRUE(shared->set_appearance_locale("ja-JP").has_value());
  EXPECT_EQ(ui_language::resolve_ui_language(), ui_language::UiLanguage::japanese);
  ASSERT_TRUE(shared->set_appearance_locale("en-US").has_value());
  EXPECT_EQ(ui_language::resolve_ui_language(), ui_language::UiLanguage::english);
  ui_language::set_ui_language_sources({});
}

}  // namespace
}  // namespace sorvane::config

#include "feature/tracking/commands.hpp"

#include <gtest/gtest.h>

#include "feature/tracking/testing.hpp"
#include "platform/dialogs/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using sorvane::fs::testing::write_file;
using testing::kDevice;
using testing::kUser;

struct RecordingLauncher final : platform::reveal::Launcher {
  std::vector<platform::reveal::LaunchRequest> requests;
  std::expected<void, std::error_code> launch(const platform::reveal::LaunchRequest& request) override {
    requests.push_back(request);
    return {};
  }
};

struct Fixture {
  sorvane::fs::testing::TempDir dir;
  fs::path app = dir / "app";
  async::Runtime rt;
  std::shared_ptr<TrackingSettingsStateImpl> state;
  std::shared_ptr<platform::dialogs::testing::ScriptedDialogs> dialogs =
      std::make_shared<platform::dialogs::testing::ScriptedDialogs>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::shared_ptr<TrackingDesktop> desktop = std::make_shared<TrackingDesktop>(
      TrackingDesktop{dialogs, launcher, {[] { return fs::path("/usr/bin/xdg-open"); }, [] {
                                            return std::vector<std::string>{};
                                          }}});

  Fixture() {
    fs::create_directories(app);
    state = std::make_shared<TrackingSettingsStateImpl>(
        std::make_shared<config::ConfigFile>(dir / "config.toml", std::make_shared<async::SystemClock>()), app,
        rt.blocking());
    EXPECT_TRUE(async::run_test(rt, [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
      auto guard = co_await state->begin_storage_transition();
      co_return state->assign_screenshot_root(app, kUser, kDevice, default_screenshot_root(app, kUser));
    }));
  }
  auto choose(std::optional<std::string> picked) {
    dialogs->push(std::move(picked));
    return async::run_test(rt, [&]() { return tracking_choose_screenshot_directory(desktop, state); });
  }
  fs::path current() const { return state->storage().current_root->path; }
  fs::path custom(const fs::path& location) const { return location / kCustomContainer / kUser.to_string(); }
};

TEST(TrackingCommands, ThePickedFolderKeepsTheScreenshotsUntilTheDefaultIsChosenAgain) {
  Fixture f;
  const fs::path home = f.current();
  // Cancelled: nothing changes.
  auto cancelled = f.choose(std::nullopt);
  EXPECT_TRUE(cancelled && !*cancelled);
  EXPECT_EQ(f.current(), home);
  EXPECT_EQ(f.dialogs->asked(), std::vector<std::string>{"folder"});

  const fs::path pics = f.dir / "pics";
  fs::create_directories(pics);
  struct Case {
    std::string picked;
    fs::path root;
  } cases[] = {
      {pics.string(), f.custom(pics)},
      // A folder that already names the container or the root keeps the
      // root beside it, letter case aside.
      {(pics / "sorvane screenshots").string(), f.custom(pics)},
      {(pics / "SORVANE SCREENSHOTS" / kUser.to_string()).string(), f.custom(pics)},
      // Inside the application-data folder: the default root.
      {(f.app / "elsewhere").string(), home},
  };
  for (const auto& c : cases) {
    auto view = f.choose(c.picked);
    ASSERT_TRUE(view && *view) << c.picked << (view ? "" : view.error().message);
    EXPECT_EQ(f.current(), c.root) << c.picked;
    EXPECT_EQ((*view)->screenshot_directory, c.root.string());
    EXPECT_EQ((*view)->screenshot_directory_is_default, c.root == home);
  }
  // The custom root was claimed, and the write probe left nothing behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(f.custom(pics))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(kMarkerName)});

  EXPECT_EQ(f.choose("relative/pics"),
            std::unexpected(cmd_ctx::CodeMessageError{"path_unavailable", "所选位置不是本地目录：relative/pics"}));

  ASSERT_TRUE(f.choose(pics.string()));
  auto back = async::run_test(f.rt, [&]() { return tracking_use_default_screenshot_directory(f.state); });
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(back->screenshot_directory_is_default);
  EXPECT_EQ(f.current(), home);
}

TEST(TrackingCommands, AFolderHoldingSomethingElseIsNotTakenOver) {
  Fixture f;
  const fs::path pics = f.dir / "pics";
  fs::create_directories(f.custom(pics));
  write_file(f.custom(pics) / "notes.txt", "mine");
  auto r = f.choose(pics.string());
  EXPECT_EQ(r, std::unexpected(cmd_ctx::CodeMessageError{"unsafe_screenshot_root",
                                                          "自定义截图目录已包含非 Sorvane 文件，无法接管"}));
  EXPECT_NE(f.current(), f.custom(pics));
  // A folder that is a link is refused at that level.
  fs::create_symlink(pics, f.dir / "link");
  auto linked = f.choose((f.dir / "link").string());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "unsafe_screenshot_root");
}

TEST(TrackingCommands, OpeningTheFolderShowsTheCurrentRootOnlyWhileItIsStillOurs) {
  Fixture f;
  auto opened = async::run_test(f.rt, [&]() { return tracking_open_screenshot_directory(f.desktop, f.state); });
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_EQ(f.launcher->requests.size(), 1u);
  EXPECT_EQ(f.launcher->requests[0].program, "/usr/bin/xdg-open");
  EXPECT_EQ(f.launcher->requests[0].args, std::vector<std::string>{f.current().string()});

  fs::remove(f.current() / kMarkerName);
  auto gone = async::run_test(f.rt, [&]() { return tracking_open_screenshot_directory(f.desktop, f.state); });
  EXPECT_FALSE(gone);
  EXPECT_EQ(f.launcher->requests.size(), 1u);
}

}  // namespace
}  // namespace sorvane::tracking

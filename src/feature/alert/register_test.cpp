// The alert step of setup and the desktop notices.

#include "feature/alert/register.hpp"
#include "feature/alert/testing.hpp"

namespace sorvane::alert {
namespace {

TEST(AlertStep, RegistersTheStateAndClearsTheOldSoundCacheFollowingNoLink) {
  async::Runtime runtime({.workers = 1, .blocking_threads = 1});
  router::testing::RecordingEvents events;
  platform::Shell shell(events, runtime.executor());
  fs::testing::TempDir home;
  registry::SetupInputs inputs;
  inputs.folders = platform::KnownFolders::under(home.path());
  inputs.blocking = runtime.blocking();
  const auto app_dir = *inputs.folders.local_app_dir();
  fs::testing::write_file(app_dir / "cache" / "sounds" / "sorvane.bell.wav", "RIFF");
  fs::testing::write_file(app_dir / "cache" / "sounds" / "nested" / "x.wav", "RIFF");
  fs::testing::write_file(home.path() / "elsewhere" / "keep.wav", "RIFF");
  std::filesystem::create_directory_symlink(home.path() / "elsewhere", app_dir / "cache" / "sounds" / "link");
  fs::testing::write_file(app_dir / "cache" / "app-icons" / "a.png", "png");

  init_alert_state(shell, inputs);
  auto state = shell.states().try_get<AlertState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->ports().app_dir, app_dir);
  EXPECT_EQ(state->ports().app_id, "com.sorvane.app");
  EXPECT_TRUE(state->registered_ids().empty());
  // The one blocking thread has done the deletion before the next job.
  async::run_test(runtime, [&]() -> boost::asio::awaitable<void> { co_await async::run_blocking(*inputs.blocking, [] {}); });
  EXPECT_FALSE(std::filesystem::exists(app_dir / "cache" / "sounds"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "elsewhere" / "keep.wav"));
  EXPECT_TRUE(std::filesystem::exists(app_dir / "cache" / "app-icons" / "a.png"));

  // Run again: the state stays the one registered first.
  init_alert_state(shell, inputs);
  EXPECT_EQ(shell.states().try_get<AlertState>(), state);

  // "cache" itself a link: what it leads to is left alone.
  fs::testing::write_file(home.path() / "other" / "sounds" / "keep.wav", "RIFF");
  std::filesystem::remove_all(app_dir / "cache");
  std::filesystem::create_directory_symlink(home.path() / "other", app_dir / "cache");
  delete_sound_cache(app_dir);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "other" / "sounds" / "keep.wav"));
  delete_sound_cache(std::nullopt);
  runtime.shutdown();
}

TEST(DesktopNotice, ShowsTheTextUnderTheProgramsName) {
  testing::AlertWorld w;
  ASSERT_TRUE(show_damaged_data_notice(w.shell));
  ASSERT_TRUE(show_notice(w.shell, ""));
  auto shown = w.notifier->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].notification.summary, "Sorvane");
  EXPECT_EQ(shown[0].notification.body,
            "The local data file was damaged. Sorvane started a new one and kept the original.");
  EXPECT_EQ(shown[0].notification.desktop_entry, "com.sorvane.app");
  EXPECT_EQ(shown[1].notification.body, "");
  w.notifier->fail_with("notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(show_notice(w.shell, "x").error(),
            "notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
}

}  // namespace
}  // namespace sorvane::alert

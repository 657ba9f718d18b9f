#include "app/focus_pipeline/screenshots.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/focus_pipeline/fakes.hpp"
#include "app/focus_pipeline/screenshot_fakes.hpp"
#include "app/supervise/supervisor.hpp"
#include "app/supervise/testing.hpp"
#include "feature/focus/screenshot/jpeg_decode_testing.hpp"
#include "feature/focus/screenshot/screenshot_pair.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "platform/focus/fake_platform.hpp"

namespace sorvane::focus_pipeline {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using lifecycle_testing::logged;
namespace stdfs = std::filesystem;

constexpr std::string_view kCaptureFailed = "focus: 截图捕获或编码失败（已忽略，不影响追踪）";
constexpr std::string_view kRootRecheckFailed = "focus: 截图目录所有权复核失败，按 fail-closed 跳过";
constexpr std::string_view kOutOfRange = "focus: 截图时刻越界，帧保持不可见";
constexpr std::string_view kIndexFailed = "focus: 截图身份索引失败，帧按 fail-closed 隐藏";
constexpr std::string_view kPolicySkip = "截图门：跳过（全局/设备过滤或该窗口截图设置不允许）";
constexpr std::string_view kLeaseSkip = "截图门：会话正在切换或截图根已失效，按 fail-closed 跳过";
// The screenshot index as the focus database's first schema version creates it.
constexpr std::string_view kIndexTable =
    "CREATE TABLE IF NOT EXISTS focus_screenshot_index (taken_at_ms INTEGER PRIMARY KEY, bundle_id TEXT NOT NULL, "
    "device_id TEXT NOT NULL)";

TrackingSettings allowing(ScreenshotFilterMode mode = ScreenshotFilterMode::Global) {
  TrackingSettings s;
  s.screenshot_enabled = true;
  s.screenshot_consent_version = 1;
  s.screenshot_filter_mode = mode;
  return s;
}

TEST(ScreenshotPolicy, SettingsFlagsAndTheApplicationsOwnSetting) {
  using enum ScreenshotFilterMode;
  struct Case {
    const char* what;
    TrackingSettings settings;
    std::string_view bundle;
    AppSetting app;
    bool allowed;
    int flag = 0;  // 1 shutdown, 2 clear, 3 retired
  };
  auto with = [](ScreenshotFilterMode mode, std::vector<std::string> black, std::vector<std::string> white) {
    TrackingSettings s = allowing(mode);
    s.screenshot_blacklist = std::move(black);
    s.screenshot_whitelist = std::move(white);
    return s;
  };
  TrackingSettings consent0 = allowing(), consent2 = allowing(), off = allowing();
  consent0.screenshot_consent_version = 0;
  consent2.screenshot_consent_version = 2;
  off.screenshot_enabled = false;
  const Case cases[] = {
      {"global", allowing(), "Code.exe", {}, true},
      {"only spaces", allowing(), " \u3000 ", {}, false},
      {"consent 0", consent0, "Code.exe", {}, false},
      {"consent 2", consent2, "Code.exe", {}, false},
      {"disabled", off, "Code.exe", {}, false},
      {"another mode", allowing(Other), "Code.exe", {}, false},
      {"empty blacklist", with(Blacklist, {}, {}), "Code.exe", {}, true},
      {"blacklisted in another case", with(Blacklist, {"code.EXE"}, {}), "Code.exe", {}, false},
      {"empty whitelist", with(Whitelist, {}, {}), "Code.exe", {}, false},
      {"whitelisted in another case", with(Whitelist, {}, {"CODE.exe"}), "Code.exe", {}, true},
      {"whitelist does not trim", with(Whitelist, {}, {"Code.exe"}), " Code.exe ", {}, false},
      {"the application says no", allowing(), "Code.exe", {false, false, {}}, false},
      {"a hidden application", allowing(), "Code.exe", {true, true, {}}, false},
      {"shutting down", allowing(), "Code.exe", {}, false, 1},
      {"clearing", allowing(), "Code.exe", {}, false, 2},
      {"retired", allowing(), "Code.exe", {}, false, 3},
  };
  for (const Case& c : cases) {
    fakes::FakeTracking tracking;
    tracking.set_settings(c.settings);
    tracking.shutdown = c.flag == 1;
    tracking.clearing = c.flag == 2;
    tracking.retired_marker = c.flag == 3 ? 1 : 0;
    EXPECT_EQ(screenshot_allowed(tracking, c.bundle, c.app), c.allowed) << c.what;
  }
}

TEST(ScreenshotPolicy, ListsMatchAfterFullLowerCasingWithTheFinalSigma) {
  // "ΟΔΟΣ" lower-cases to "οδος", its last sigma final; before ".exe" the
  // word goes on, and the sigma is not final.
  EXPECT_TRUE(app_list_contains({"ΟΔΟΣ"}, "οδος"));
  EXPECT_FALSE(app_list_contains({"ΟΔΟΣ"}, "οδοσ"));
  EXPECT_TRUE(app_list_contains({"ΟΔΟΣ.exe"}, "οδοσ.exe"));
  EXPECT_FALSE(app_list_contains({"ΟΔΟΣ.exe"}, "οδος.exe"));
  EXPECT_TRUE(app_list_contains({"other.exe", "ΣΑ.exe"}, "σα.exe"));
  EXPECT_FALSE(app_list_contains({}, "σα.exe"));
}

TEST(ScreenshotFilePath, DayFolderOfTheLocalDateAndMillisecondName) {
  const auto* utc = date::locate_zone("UTC");
  const auto* shanghai = date::locate_zone("Asia/Shanghai");
  const SystemTime epoch{};
  EXPECT_EQ(screenshot_file_path("/r", epoch + 250ms, utc), stdfs::path("/r/1970-01-01/250.jpg"));
  EXPECT_EQ(screenshot_file_path("/r", epoch - 1ms, utc), stdfs::path("/r/1969-12-31/0.jpg"));
  // 23:30 UTC is already the next day eight hours east.
  const SystemTime late = date::sys_days{date::year{2024} / 3 / 4} + 23h + 30min;
  EXPECT_EQ(screenshot_file_path("/r", late, utc), stdfs::path("/r/2024-03-04/1709595000000.jpg"));
  EXPECT_EQ(screenshot_file_path("/r", late, shanghai), stdfs::path("/r/2024-03-05/1709595000000.jpg"));
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir / "local" / "screens");
    root = {dir / "local" / "screens", stdfs::canonical(dir / "local" / "screens"), "marker",
            ".sorvane-screenshots-owner.json"};
    tracking->set_settings(allowing());
    tracking->set_storage(root, key, 1);
    // The folder must still be a plain folder at its canonical path.
    tracking->reverify = [](const ManagedScreenshotRoot& r) -> std::expected<void, cmd_ctx::CmdError> {
      if (!stdfs::is_directory(stdfs::symlink_status(r.path))) {
        return std::unexpected(cmd_ctx::CmdError{"unsafe_screenshot_root", "截图目录不是常规目录", {}});
      }
      return {};
    };
    auto made = async::run_test(rt, pool.write([](db::Connection& c) { return c.execute(kIndexTable); }));
    ASSERT_TRUE(made);
  }
  GateContext context(std::shared_ptr<ScreenshotCapture> with = nullptr) {
    return GateContext{prefs,   tracking,    pool, *ids::Uuid::parse("0190F6C2-0000-7000-8000-0000000000DD"),
                       key,     1,           rt.executor(), rt.blocking(), with ? with : capture, writer,
                       [local = dir.path() / "local"] { return std::optional(local); }, date::locate_zone("UTC")};
  }
  ScreenshotTaskInput input(SystemTime at, std::string bundle = "Code.exe") {
    auto lease = tracking->screenshot_storage_for_session(key, 1);
    EXPECT_TRUE(lease);
    return {lease.value_or(ScreenshotStorageLease{}), std::move(bundle), at, 42};
  }
  std::vector<std::tuple<std::int64_t, std::string, std::string>> index_rows() {
    auto rows = async::run_test(rt, pool.run([](db::Connection& c) {
      return c.query_all<std::int64_t, std::string, std::string>(
          "SELECT taken_at_ms, bundle_id, device_id FROM focus_screenshot_index ORDER BY 1");
    }));
    EXPECT_TRUE(rows);
    std::vector<std::tuple<std::int64_t, std::string, std::string>> out;
    for (auto& r : rows.value_or(decltype(rows)::value_type{})) out.emplace_back(r);
    return out;
  }

  async::Runtime rt{{.workers = 3, .blocking_threads = 3}};
  fs::testing::TempDir dir;
  ManagedScreenshotRoot root;
  SessionKey key{7};
  std::shared_ptr<fakes::FakeTracking> tracking = std::make_shared<fakes::FakeTracking>();
  std::shared_ptr<fakes::FakePreferences> prefs = std::make_shared<fakes::FakePreferences>();
  std::shared_ptr<fakes::JpegCapture> capture = std::make_shared<fakes::JpegCapture>();
  std::shared_ptr<focus::DiskScreenshotWriter> writer = std::make_shared<focus::DiskScreenshotWriter>();
  db::Pool pool{rt.blocking(), {.open = {.path = (dir / "data.db").string()}, .max_connections = 2}};
  const SystemTime at = SystemTime{} + 1'709'595'000'123ms;
};

TEST_F(Screenshots, AnAdmittedCaptureWritesBothFilesAndItsIndexRow) {
  logging::LogCapture capture_log;
  async::run_test(rt, run_screenshot_task(input(at), context()));
  const stdfs::path full = root.path / "2024-03-04" / "1709595000123.jpg";
  EXPECT_TRUE(stdfs::is_regular_file(full));
  EXPECT_TRUE(stdfs::is_regular_file(root.path / "2024-03-04" / "1709595000123.thumb.jpg"));
  EXPECT_EQ(index_rows(), (std::vector<std::tuple<std::int64_t, std::string, std::string>>{
                              {1709595000123, "Code.exe", "0190f6c2-0000-7000-8000-0000000000dd"}}));
  EXPECT_TRUE(capture_log.lines().empty());
}

// The desktop's own capture: the window in front of the process that asked
// is stored in its colour; one that another application replaced is not.
TEST_F(Screenshots, TheDesktopCaptureStoresTheWindowInFront) {
  auto desktop = std::make_shared<platform::focus::FakeFocusPlatform>(1);
  desktop->set_foreground(9, 42, "notes", "notes-beta");
  std::vector<std::uint8_t> bgrx;
  for (int i = 0; i < 300 * 200; ++i) bgrx.insert(bgrx.end(), {0x40, 0xa0, 0x20, 0});
  desktop->set_window_pixels(9, {0, 0, 300, 200}, std::move(bgrx));
  auto real = std::make_shared<focus::PlatformScreenshotCapture>(desktop);

  async::run_test(rt, run_screenshot_task(input(at), context(real)));
  const std::string full = fs::testing::read_file(root.path / "2024-03-04" / "1709595000123.jpg");
  const auto viewer = focus::testing::decode_jpeg({full.begin(), full.end()});
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->width, 300u);
  EXPECT_TRUE(focus::testing::near_rgb(viewer->centre_rgb, 0x20a040)) << std::hex << viewer->centre_rgb;
  EXPECT_TRUE(stdfs::is_regular_file(root.path / "2024-03-04" / "1709595000123.thumb.jpg"));
  EXPECT_EQ(index_rows().size(), 1u);

  logging::LogCapture capture_log;
  desktop->set_foreground(9, 43, "other", "other");
  async::run_test(rt, run_screenshot_task(input(at + 1s), context(real)));
  EXPECT_EQ(logged(capture_log, kCaptureFailed).size(), 1u);
  EXPECT_EQ(index_rows().size(), 1u);
}

TEST_F(Screenshots, ASecondCaptureWhileOneRunsIsSkipped) {
  logging::LogCapture capture_log;
  capture->hold();
  async::run_test(rt, [&]() -> awaitable<void> {
    auto first = async::spawn(rt.executor(), "first", [&] { return run_screenshot_task(input(at), context()); });
    capture->wait_started();
    co_await run_screenshot_task(input(at + 1s), context());
    capture->release();
    co_await first.wait();
  });
  EXPECT_EQ(capture->captures.load(), 1);
  EXPECT_EQ(logged(capture_log, kCaptureFailed),
            std::vector<std::string>{"\"message\":\"" + std::string(kCaptureFailed) +
                                     "\",\"error\":\"Capture(\\\"已有截图任务正在执行，本次请求已跳过\\\")\""});
  EXPECT_EQ(index_rows().size(), 1u);
}

TEST_F(Screenshots, AFolderSwappedForALinkDuringTheCaptureStopsTheWrite) {
  logging::LogCapture capture_log;
  capture->hold();
  async::run_test(rt, [&]() -> awaitable<void> {
    auto task = async::spawn(rt.executor(), "task", [&] { return run_screenshot_task(input(at), context()); });
    capture->wait_started();
    stdfs::create_directories(dir / "elsewhere");
    stdfs::rename(root.path, dir / "moved");
    stdfs::create_directory_symlink(dir / "elsewhere", root.path);
    capture->release();
    co_await task.wait();
  });
  EXPECT_EQ(logged(capture_log, kRootRecheckFailed),
            std::vector<std::string>{"\"message\":\"" + std::string(kRootRecheckFailed) +
                                     "\",\"code\":\"unsafe_screenshot_root\",\"message\":\"截图目录不是常规目录\""});
  EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(index_rows().empty());
}

TEST_F(Screenshots, ATimeBeforeTheEpochWritesNothing) {
  logging::LogCapture capture_log;
  async::run_test(rt, run_screenshot_task(input(SystemTime{} - 1ms), context()));
  EXPECT_EQ(logged(capture_log, kOutOfRange).size(), 1u);
  EXPECT_TRUE(stdfs::is_empty(root.path));
}

TEST_F(Screenshots, AFailedIndexWriteTakesTheFilesAway) {
  async::run_test(rt, pool.write([](db::Connection& c) { return c.execute("DROP TABLE focus_screenshot_index"); }));
  logging::LogCapture capture_log;
  async::run_test(rt, run_screenshot_task(input(at), context()));
  auto warned = logged(capture_log, kIndexFailed);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("no such table: focus_screenshot_index"), std::string::npos) << warned[0];
  EXPECT_TRUE(warned[0].ends_with(",\"bundle_id\":\"Code.exe\"")) << warned[0];
  EXPECT_TRUE(stdfs::is_empty(root.path / "2024-03-04"));
}

TEST_F(Screenshots, ChangesDuringTheCaptureStopTheTaskSilently) {
  for (int change : {0, 1, 2}) {
    logging::LogCapture capture_log;
    capture->hold();
    async::run_test(rt, [&]() -> awaitable<void> {
      auto task = async::spawn(rt.executor(), "task", [&] { return run_screenshot_task(input(at), context()); });
      capture->wait_started();
      if (change == 0) tracking->set_settings(TrackingSettings{});  // screenshots turned off
      if (change == 1) prefs->set_app_setting("code.exe", {false, false, {}});
      if (change == 2) tracking->clearing = true;
      capture->release();
      co_await task.wait();
    });
    EXPECT_TRUE(capture_log.lines().empty()) << change;
    EXPECT_TRUE(index_rows().empty()) << change;
    tracking->set_settings(allowing());
    prefs->set_app_setting("code.exe", {});
    tracking->clearing = false;
  }
}

TEST_F(Screenshots, TheGateCoalescesRequestsAndSkipsWhatItMayNotTake) {
  logging::LogCapture capture_log("debug");
  std::optional<PendingScreenshot> pending;
  async::run_test(rt, [&]() -> awaitable<void> {
    for (int i = 1; i <= 3; ++i) {
      co_await handle_screenshot_request({"App" + std::to_string(i) + ".exe", at + i * 1s, 7, false}, pending, context());
      if (i == 2) {
        // An immediate one is gated at once and leaves the pending one be.
        tracking->set_settings(TrackingSettings{});
        co_await handle_screenshot_request({"Now.exe", at, 7, true}, pending, context());
        tracking->set_settings(allowing());
      }
    }
    tracking->retired_marker = 0;
    auto mismatched = context();
    mismatched.generation = 2;
    co_await run_screenshot_gate("Other.exe", at, 7, mismatched);
  });
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->bundle_id, "App3.exe");
  EXPECT_EQ(logged(capture_log, kPolicySkip),
            std::vector<std::string>{"\"message\":\"" + std::string(kPolicySkip) +
                                     "\",\"bundle_id\":\"Now.exe\",\"allow_screenshot\":true"});
  EXPECT_EQ(logged(capture_log, kLeaseSkip),
            std::vector<std::string>{"\"message\":\"" + std::string(kLeaseSkip) + "\",\"bundle_id\":\"Other.exe\""});
  EXPECT_EQ(capture->captures.load(), 0);
}

TEST_F(Screenshots, AGateRunDroppedAtSignOutStartsNoTask) {
  async::CancellationToken session;
  async::run_test(rt, [&]() -> awaitable<void> {
    auto writer_holds = co_await prefs->app_settings_lock.write();
    auto gate = async::spawn(rt.executor(), "gate", [&]() {
      return supervise::run_unless_cancelled(session, run_screenshot_gate("Code.exe", at, 7, context()));
    });
    session.cancel();
    co_await gate.wait();
  });
  EXPECT_EQ(capture->captures.load(), 0);
  // An admitted request does start one.
  capture->hold();
  async::run_test(rt, run_screenshot_gate("Code.exe", at, 7, context()));
  capture->wait_started();
  capture->release();
}

}  // namespace
}  // namespace sorvane::focus_pipeline

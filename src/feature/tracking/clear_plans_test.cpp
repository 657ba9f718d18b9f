#include "feature/tracking/clear_plans.hpp"

#include <gtest/gtest.h>

#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using sorvane::fs::testing::TempDir;
using sorvane::fs::testing::write_file;
using Kind = ScreenshotClearPlanKind;

using testing::kDevice;
using testing::kUser;
constexpr std::uint64_t kNow = 1'709'323'200'000;

struct Fixture : testing::StateFixture {
  ManagedRoot root = *sign_in();

  void put(const ManagedRoot& r, const fs::path& relative, std::string_view bytes = "xy") {
    fs::create_directories((r.path / relative).parent_path());
    write_file(r.path / relative, bytes);
  }
  Result<ScreenshotClearOutcome> run(const std::string& token, Kind kind, std::uint64_t now = kNow) {
    auto plan = kind == Kind::current ? take_current_screenshot_clear_plan(*state, token, root, now)
                                      : take_screenshot_clear_plan(*state, token, kind, now);
    if (!plan) return std::unexpected(plan.error());
    return async::run_test(rt, run_screenshot_clear(state, std::move(*plan), rt.blocking()));
  }
};

TEST(ClearPlans, APreviewedClearDeletesTheScreenshotsOnceAndLeavesTheRest) {
  Fixture f;
  f.put(f.root, "2024-03-01/1709323100000.jpg");
  f.put(f.root, "2024-03-01/1709323100000.thumb.jpg", "z");
  f.put(f.root, "1709323100000.jpg");
  auto preview = prepare_screenshot_clear(*f.state, f.root, Kind::current, kNow);
  ASSERT_TRUE(preview);
  EXPECT_EQ(json::encode(*preview), "{\"token\":\"" + preview->token +
                                        "\",\"file_count\":2,\"total_bytes\":3,\"unknown_entry_count\":1,"
                                        "\"expires_at_ms\":" + std::to_string(kNow + kClearPlanLifetimeMs) + "}");
  EXPECT_EQ(preview->token.size(), 64u);
  const auto binding = f.state->screenshot_storage_for_session(session_key_of(kUser), f.state->storage().generation);
  ASSERT_TRUE(binding);

  auto done = f.run(preview->token, Kind::current);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(json::encode(*done), "{\"deleted_files\":2,\"freed_bytes\":3,\"skipped_entries\":1}");
  EXPECT_FALSE(fs::exists(f.root.path / "2024-03-01"));
  EXPECT_TRUE(fs::exists(f.root.path / "1709323100000.jpg"));
  EXPECT_FALSE(f.state->clear_in_progress());
  EXPECT_TRUE(f.state->lease_lock().try_write());
  // The clear raised the revision: an older binding is refused.
  EXPECT_EQ(async::run_test(f.rt, f.state->lease_screenshot_storage(*binding)).error().code, "session_changed");
  EXPECT_EQ(f.run(preview->token, Kind::current).error().code, "invalid_clear_token");
}

TEST(ClearPlans, TokensAreExactSingleUseAndExpire) {
  Fixture f;
  auto token = [&] { return prepare_screenshot_clear(*f.state, f.root, Kind::current, kNow)->token; };
  const std::string t = token();
  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  for (const std::string& wrong : {upper, " " + t, std::string()}) {
    EXPECT_EQ(f.run(wrong, Kind::current).error().code, "invalid_clear_token");
  }
  EXPECT_TRUE(f.run(t, Kind::current, kNow + kClearPlanLifetimeMs));
  const std::string late = token();
  EXPECT_EQ(f.run(late, Kind::current, kNow + kClearPlanLifetimeMs + 1).error().code, "clear_plan_expired");
  EXPECT_EQ(f.run(late, Kind::current).error().code, "invalid_clear_token");
  const std::string other = token();
  EXPECT_EQ(f.run(other, Kind::previous).error().code, "invalid_clear_token");
  EXPECT_EQ(f.run(other, Kind::current).error().code, "invalid_clear_token");

  // Unused previews neither pile up nor outlive their minute.
  for (int i = 0; i < 40; ++i) token();
  EXPECT_EQ(f.state->clear_plans().size(), kMaxClearPlans);
  ASSERT_TRUE(prepare_screenshot_clear(*f.state, f.root, Kind::current, kNow + kClearPlanLifetimeMs + 1));
  EXPECT_EQ(f.state->clear_plans().size(), 1u);
}

TEST(ClearPlans, AFolderChangedSinceThePreviewKeepsEverything) {
  Fixture f;
  f.put(f.root, "2024-03-01/1709323100000.jpg");
  const std::string t = prepare_screenshot_clear(*f.state, f.root, Kind::current, kNow)->token;
  f.put(f.root, "2024-03-01/1709323100001.jpg");
  auto r = f.run(t, Kind::current);
  EXPECT_EQ(r.error().code, "screenshot_plan_changed");
  EXPECT_TRUE(fs::exists(f.root.path / "2024-03-01/1709323100000.jpg"));
  // A clear already running refuses a second one, its plan spent.
  const std::string second = prepare_screenshot_clear(*f.state, f.root, Kind::current, kNow)->token;
  f.state->clear_flag() = true;
  EXPECT_EQ(f.run(second, Kind::current).error().message, "已有截图清理正在进行");
  EXPECT_EQ(prepare_screenshot_clear(*f.state, f.root, Kind::current, kNow).error().code,
            "screenshot_clear_in_progress");
  EXPECT_EQ(load_tracking_settings_view(*f.state, f.app, f.root).error().message, "截图正在清理，请稍后刷新");
  f.state->clear_flag() = false;
  EXPECT_EQ(f.run(second, Kind::current).error().code, "invalid_clear_token");
}

TEST(ClearPlans, AnEmptiedPreviousLocationIsForgottenAndRetired) {
  Fixture f;
  const ManagedRoot old_default = f.root;
  f.put(old_default, "2024-03-01/1709323100000.jpg");
  // Move to a custom folder: the default root stays readable as a previous one.
  const fs::path custom = f.dir / "pick" / kCustomContainer / kUser.to_string();
  auto moved = async::run_test(f.rt, [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
    auto guard = co_await f.state->begin_storage_transition();
    co_return f.state->change_screenshot_location(
        [&]() -> Result<ManagedRoot> {
          fs::create_directories(custom);
          return claim_screenshot_root(custom, kUser, kDevice);
        },
        kUser, kDevice, f.state->storage().generation);
  });
  ASSERT_TRUE(moved);
  f.root = *moved;
  auto view = load_tracking_settings_view(*f.state, f.app, f.root);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->screenshot_directory_is_default);
  EXPECT_EQ(view->previous_screenshot_directories, std::vector<std::string>{old_default.path.string()});

  // The current root is no previous location.
  const std::string wrong = prepare_screenshot_clear(*f.state, f.root, Kind::previous, kNow)->token;
  EXPECT_EQ(f.run(wrong, Kind::previous).error().message, "截图目录身份已变化，请重新预览");

  for (const std::string& other : {old_default.path.string() + "/", f.root.path.string(), std::string("/nowhere")}) {
    auto unknown = prepare_previous_screenshot_clear(*f.state, f.root, other, kNow);
    EXPECT_EQ(unknown.error().code, "screenshot_location_unknown") << other;
  }
  const std::string t = prepare_previous_screenshot_clear(*f.state, f.root, old_default.path.string(), kNow)->token;
  auto done = f.run(t, Kind::previous);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->deleted_files, 1u);
  EXPECT_EQ(f.state->storage().roots.size(), 1u);
  const auto read_roots = f.file->load_app_config().tracking.screenshot_storage.at(kUser.to_string()).read_roots;
  EXPECT_EQ(read_roots, std::vector<std::string>{custom.string()});
  // A default folder is never retired.
  EXPECT_TRUE(fs::exists(old_default.path / kMarkerName));
  EXPECT_TRUE(load_tracking_settings_view(*f.state, f.app, f.root)->previous_screenshot_directories.empty());
}

TEST(ClearPlans, OnlyACustomRootHoldingNothingButItsMarkerIsRetired) {
  TempDir dir;
  const fs::path custom = dir / kCustomContainer / kUser.to_string();
  fs::create_directories(custom);
  auto root = claim_screenshot_root(custom, kUser, kDevice);
  ASSERT_TRUE(root);
  fs::create_directories(custom / "2024-03-01");
  write_file(custom / "2024-03-01" / "notes.txt", "x");
  EXPECT_FALSE(root_has_screenshots(*root));
  EXPECT_EQ(retire_custom_root(*root), false);
  write_file(custom / "2024-03-01" / "1709323100000.jpg", "x");
  EXPECT_TRUE(root_has_screenshots(*root));
  fs::remove_all(custom / "2024-03-01");
  EXPECT_EQ(retire_custom_root(*root), true);
  EXPECT_FALSE(fs::exists(dir / kCustomContainer));
}

}  // namespace
}  // namespace sorvane::tracking

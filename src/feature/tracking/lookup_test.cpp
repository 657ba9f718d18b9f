#include "feature/tracking/lookup.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using sorvane::fs::testing::write_file;
using testing::kDevice;
using testing::kUser;
using Bytes = std::vector<std::uint8_t>;

// 2024-03-01T20:00:00Z: the 1st in UTC, the 2nd at UTC+8.
constexpr std::int64_t kEvening = 1709323200000;
const date::time_zone* east() { return date::locate_zone("Asia/Shanghai"); }

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Lookup, CandidateDates) {
  EXPECT_EQ(screenshot_date_window(1709251200000, 1709251200001), (std::vector<std::string>{"2024-02-29", "2024-03-01"}));
  EXPECT_EQ(screenshot_date_window(-5, 1), (std::vector<std::string>{"1970-01-01"}));
  EXPECT_EQ(screenshot_dates_for_instant(kEvening, east()), (std::vector<std::string>{"2024-03-02", "2024-03-01"}));
  EXPECT_TRUE(screenshot_dates_for_instant(-1, east()).empty());
}

struct Fixture : testing::StateFixture {
  ManagedRoot first = *sign_in();
  ManagedRoot current;
  Fixture() {
    const fs::path custom = dir / "pick" / kCustomContainer / kUser.to_string();
    current = *async::run_test(rt, [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
      auto guard = co_await state->begin_storage_transition();
      co_return state->change_screenshot_location(
          [&]() -> Result<ManagedRoot> {
            fs::create_directories(custom);
            return claim_screenshot_root(custom, kUser, kDevice);
          },
          kUser, kDevice, state->storage().generation);
    });
  }
  void put(const ManagedRoot& r, std::string_view day, std::string_view name, std::string_view bytes) {
    fs::create_directories(r.path / day);
    write_file(r.path / day / name, bytes);
  }
  focus_pipeline::ScreenshotStorageLease bind() {
    return *state->screenshot_storage_for_session(session_key_of(kUser), state->storage().generation);
  }
  Result<std::optional<Bytes>> find(std::int64_t ms, bool thumb) {
    return find_screenshot_across_roots(*state, bind(), ms, thumb, east());
  }
};

TEST(Lookup, CurrentRootFirstThenPreviousOnesWithTheThumbnailFallingBack) {
  Fixture f;
  const std::string t = std::to_string(kEvening);
  f.put(f.current, "2024-03-02", t + ".jpg", "current");
  f.put(f.first, "2024-03-01", t + ".jpg", "older");
  f.put(f.first, "2024-03-01", std::to_string(kEvening + 1) + ".thumb.jpg", "thumb");
  f.put(f.first, "2024-03-01", std::to_string(kEvening + 2) + ".jpg", "utc-filed");
  EXPECT_EQ(f.find(kEvening, true)->value(), bytes_of("current"));
  EXPECT_EQ(f.find(kEvening + 1, true)->value(), bytes_of("thumb"));
  EXPECT_EQ(f.find(kEvening + 1, false)->has_value(), false);
  EXPECT_EQ(f.find(kEvening + 2, false)->value(), bytes_of("utc-filed"));
  auto listed = list_screenshots_across_roots(*f.state, f.bind(), kEvening, kEvening + 10);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::uint64_t>{kEvening, kEvening + 2}));

  // A previous root that changed owner is skipped; the current one fails.
  write_file(f.first.path / kMarkerName,
             serialize_root_sentinel({1, kUser, kDevice, std::string(64, 'c')}));
  EXPECT_EQ(f.find(kEvening + 2, false)->has_value(), false);
  write_file(f.current.path / kMarkerName, serialize_root_sentinel({1, kUser, kDevice, std::string(64, 'c')}));
  EXPECT_EQ(f.find(kEvening, false).error().code, "screenshot_root_changed");
}

TEST(Lookup, UnsafeOrOversizedFilesAreRefused) {
  Fixture f;
  sorvane::fs::testing::TempDir outside;
  const std::string t = std::to_string(kEvening);
  write_file(outside / "x.jpg", "secret");
  fs::create_directories(f.current.path / "2024-03-02");
  fs::create_symlink(outside / "x.jpg", f.current.path / "2024-03-02" / (t + ".jpg"));
  EXPECT_EQ(f.find(kEvening, false).error().message, "截图文件不是安全的常规文件");
  EXPECT_EQ(list_screenshots_in_root(f.current, kEvening, kEvening + 1).error().code, "unsafe_screenshot_entry");
  fs::remove(f.current.path / "2024-03-02" / (t + ".jpg"));
  f.put(f.current, "2024-03-02", t + ".jpg", std::string(kMaxScreenshotImageBytes + 1, 'x'));
  EXPECT_EQ(f.find(kEvening, false).error().code, "screenshot_too_large");
  fs::remove_all(f.current.path / "2024-03-02");
  fs::create_directory_symlink(outside.path(), f.current.path / "2024-03-02");
  EXPECT_EQ(f.find(kEvening, false).error().message, "截图日期目录不是安全的常规目录");
  EXPECT_EQ(resolve_screenshot_date_folder(f.current, "2024-3-2").error().code, "invalid_argument");

  // A binding of another root.
  auto g = f.bind();
  g.root.marker_identity = std::string(64, 'd');
  EXPECT_EQ(find_screenshot_across_roots(*f.state, g, kEvening, false).error().code, "session_changed");
}

}  // namespace
}  // namespace sorvane::tracking

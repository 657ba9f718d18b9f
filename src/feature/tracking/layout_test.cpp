#include "feature/tracking/layout.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using sorvane::fs::testing::TempDir;
using sorvane::fs::testing::write_file;

using testing::kDevice;
using testing::kUser;
// 2024-03-01T20:00:00Z: the 1st in UTC, the 2nd at UTC+8.
constexpr std::uint64_t kEvening = 1709323200000;
constexpr std::uint64_t kCutoff = kEvening + 3'600'000;

const date::time_zone* east() { return date::locate_zone("Asia/Shanghai"); }

struct Root {
  TempDir dir;
  ManagedRoot root;
  LayoutBatchConfig config{kCutoff, kLayoutMaxFiles, async::CancellationToken(), kLayoutTimeBudget, east()};
  Root() {
    auto r = prepare_default_screenshot_root(dir.path(), kUser, kDevice, default_screenshot_root(dir.path(), kUser));
    EXPECT_TRUE(r);
    root = *r;
  }
  void put(std::string_view folder, std::string_view name) {
    fs::create_directories(root.path / folder);
    write_file(root.path / folder / name, "x");
  }
  bool has(std::string_view folder, std::string_view name) const { return fs::exists(root.path / folder / name); }
};

std::string jpg(std::uint64_t ms, bool thumb = false) { return std::to_string(ms) + (thumb ? ".thumb.jpg" : ".jpg"); }

TEST(Layout, TargetDateOnlyForAFileInItsUtcFolderBeforeTheCutoff) {
  const date::time_zone* utc = date::locate_zone("UTC");
  struct Case {
    std::string_view folder;
    std::uint64_t ms;
    const date::time_zone* zone;
    std::optional<std::string> target;
  } cases[] = {{"2024-03-01", kEvening, east(), "2024-03-02"},
               {"2024-03-01", kCutoff, east(), std::nullopt},
               {"2024-03-02", kEvening, east(), std::nullopt},
               {"2024-02-28", kEvening, east(), std::nullopt},
               {"2024-03-01", kEvening, utc, std::nullopt},
               {"2024-03-01", kEvening - 13 * 3'600'000, east(), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(layout_target_date(c.folder, c.ms, kCutoff, c.zone), c.target) << c.ms;
  EXPECT_EQ(utc_date_text(253402300800000), std::nullopt);
  EXPECT_EQ(utc_date_text(0), "1970-01-01");
}

TEST(Layout, BatchesMoveInOrderResumeAndRemoveTheEmptiedFolder) {
  Root r;
  for (std::uint64_t i = 0; i < 125; ++i) {
    r.put("2024-03-01", jpg(kEvening + i));
    r.put("2024-03-01", jpg(kEvening + i, true));
  }
  auto listed = list_layout_date_folders(r.root, r.config);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"2024-03-01"});
  std::optional<LayoutCursor> cursor;
  std::uint64_t moved = 0;
  int batches = 0;
  do {
    auto out = organise_date_folder_batch(r.root, "2024-03-01", r.config, cursor);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->failed, 0u);
    EXPECT_LE(out->moved, kLayoutMaxFiles);
    if (out->resume_at) {
      EXPECT_EQ(out->resume_at, (LayoutCursor{kEvening + (moved + out->moved) / 2, (moved + out->moved) % 2 == 1}));
    }
    moved += out->moved;
    cursor = out->resume_at;
    ++batches;
  } while (cursor);
  EXPECT_EQ(moved, 250u);
  EXPECT_GE(batches, 3);
  EXPECT_TRUE(r.has("2024-03-02", jpg(kEvening + 124, true)));
  EXPECT_FALSE(fs::exists(r.root.path / "2024-03-01"));
  EXPECT_TRUE(list_layout_date_folders(r.root, r.config)->empty());
}

TEST(Layout, NothingIsReplacedAndOddEntriesStay) {
  Root r;
  r.put("2024-03-01", jpg(kEvening));
  r.put("2024-03-02", jpg(kEvening));  // the name is taken
  r.put("2024-03-01", jpg(kEvening + 1));
  r.put("2024-03-01", jpg(kCutoff));  // too late
  r.put("2024-03-01", "01709323200002.jpg");
  r.put("2024-03-01", "notes.txt");
  fs::create_directories(r.root.path / "2024-03-01" / jpg(kEvening + 3));
  auto out = organise_date_folder_batch(r.root, "2024-03-01", r.config, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->moved, 1u);
  EXPECT_EQ(out->failed, 1u);
  for (const std::string& stays : {jpg(kEvening), jpg(kCutoff), std::string("01709323200002.jpg"),
                                   std::string("notes.txt"), jpg(kEvening + 3)}) {
    EXPECT_TRUE(r.has("2024-03-01", stays)) << stays;
  }
  EXPECT_TRUE(r.has("2024-03-02", jpg(kEvening + 1)));
}

TEST(Layout, LinkedFoldersAreLeftAloneAndCancellationStopsABatch) {
  Root r;
  TempDir outside;
  write_file(outside / jpg(kEvening), "x");
  fs::create_directory_symlink(outside.path(), r.root.path / "2024-03-01");
  EXPECT_TRUE(list_layout_date_folders(r.root, r.config)->empty());
  auto linked = organise_date_folder_batch(r.root, "2024-03-01", r.config, std::nullopt);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->moved + linked->failed, 0u);
  EXPECT_TRUE(fs::exists(outside / jpg(kEvening)));

  fs::remove(r.root.path / "2024-03-01");
  r.put("2024-03-01", jpg(kEvening));
  r.config.cancel.cancel();
  auto cancelled = organise_date_folder_batch(r.root, "2024-03-01", r.config, std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->moved, 0u);
  EXPECT_EQ(cancelled->resume_at, (LayoutCursor{kEvening, false}));
  EXPECT_TRUE(r.has("2024-03-01", jpg(kEvening)));
}

TEST(Layout, TheWindowNeedsTheSessionAndNoClear) {
  TempDir dir;
  async::Runtime rt;
  auto state = std::make_shared<TrackingSettingsStateImpl>(nullptr);
  fs::create_directories(dir / "app");
  auto assigned = async::run_test(rt, [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
    auto guard = co_await state->begin_storage_transition();
    co_return state->assign_screenshot_root(dir / "app", kUser, kDevice, default_screenshot_root(dir / "app", kUser));
  });
  ASSERT_TRUE(assigned);
  const std::uint64_t generation = state->storage().generation;
  auto window = [&](std::uint64_t g) { return async::run_test(rt, acquire_layout_window(*state, kUser, g)); };
  auto ok = window(generation);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->roots.size(), 1u);
  EXPECT_FALSE(state->lease_lock().try_read());
  ok->guard.reset();
  EXPECT_EQ(window(generation + 1).error().code, "session_changed");
  state->clear_flag() = true;
  EXPECT_EQ(window(generation).error().code, "screenshot_clear_in_progress");
  EXPECT_TRUE(state->lease_lock().try_write());
}

TEST(Layout, StoredCutoffs) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  } cases[] = {{"17", 17},  {"+17", 17},         {"-17", std::nullopt},  {"1.5", std::nullopt}, {" 17", std::nullopt},
               {"", std::nullopt}, {"+", std::nullopt}, {"18446744073709551616", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_layout_cutoff(c.text), c.value) << c.text;
}

TEST(Layout, TheTaskKeepsItsCutoffAndMarksAFinishedRoot) {
  focus::db::testing::FocusDbFixture db;
  ASSERT_TRUE(db.open());
  TempDir dir;
  auto state = std::make_shared<TrackingSettingsStateImpl>(nullptr);
  fs::create_directories(dir / "app");
  auto root = async::run_test(db.runtime(), [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
    auto guard = co_await state->begin_storage_transition();
    co_return state->assign_screenshot_root(dir / "app", kUser, kDevice, default_screenshot_root(dir / "app", kUser));
  });
  ASSERT_TRUE(root);
  fs::create_directories(root->path / "2024-03-01");
  write_file(root->path / "2024-03-01" / jpg(kEvening), "x");
  const std::string cutoff_key = std::string(kLayoutCutoffKey) + root->root_id;
  const std::string done_key = std::string(kLayoutDoneKey) + root->root_id;

  // Runs the task to its end, letting every wait of it pass at once.
  // The wall time reads the cutoff once the start delay has passed.
  auto run = [&] {
    db.clock()->set_wall_time(async::Clock::WallTime{} + std::chrono::milliseconds(kCutoff) - kLayoutStartDelay);
    async::run_test(db.runtime(), [&]() -> boost::asio::awaitable<void> {
      LayoutTaskInputs in{state, db.pool(), async::CancellationToken(), kUser, state->storage().generation,
                          db.clock(), db.runtime().blocking(), [&] { return std::optional(dir / "app"); }, east()};
      auto task = async::spawn(co_await boost::asio::this_coro::executor, "layout", screenshot_layout_task(in));
      for (;;) {
        auto step = co_await async::select(task.join(), db.clock()->wait_for_sleepers(1));
        if (step.index() == 0) break;
        db.clock()->advance(kLayoutStartDelay);
      }
    });
  };

  // A stored cutoff that does not parse is taken anew and written over.
  db.run("INSERT INTO meta (key, value) VALUES (?1, '-5')", cutoff_key);
  run();
  EXPECT_TRUE(fs::exists(root->path / "2024-03-02" / jpg(kEvening)));
  EXPECT_EQ(db.one<std::string>("SELECT value FROM meta WHERE key = ?1", cutoff_key), std::to_string(kCutoff));
  EXPECT_EQ(db.one<std::string>("SELECT value FROM meta WHERE key = ?1", done_key), "1");

  // A finished root is not read again.
  db.run("UPDATE meta SET value = '+1' WHERE key = ?1", cutoff_key);
  fs::create_directories(root->path / "2024-03-01");
  write_file(root->path / "2024-03-01" / jpg(kEvening - 1), "x");
  run();
  EXPECT_TRUE(fs::exists(root->path / "2024-03-01" / jpg(kEvening - 1)));
}

}  // namespace
}  // namespace sorvane::tracking

#include "feature/tracking/screenshot_reads.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "feature/focus/db/testing.hpp"
#include "feature/tracking/testing.hpp"
#include "kernel/text/base64.hpp"
#include "platform/dialogs/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using focus::commands::FocusCommandContext;
using sorvane::fs::testing::read_file;
using sorvane::fs::testing::write_file;
using testing::kDevice;
using testing::kUser;
using Entries = std::vector<ScreenshotIndexEntry>;

// 2024-05-01T10:00:00Z.
constexpr std::int64_t kTen = 1714557600000;
constexpr std::int64_t kMinute = 60'000;
const std::string kHere = kDevice.to_string();
const std::string kThere = "22222222-3333-4444-8555-666666666666";

// A context source whose answer the test changes after a number of calls.
class ScriptedSource final : public FocusSlot {
 public:
  explicit ScriptedSource(FocusContext ctx) : ctx_(std::move(ctx)) {}
  boost::asio::awaitable<std::expected<FocusContext, CommandError>> context() override {
    if (++calls_ > switch_after_ && after_) co_return after_;
    if (!ctx_) co_return std::unexpected(focus::cmd_error_focus_not_ready());
    co_return ctx_;
  }
  void switch_after(int calls, FocusContext next) {
    switch_after_ = calls;
    after_ = std::move(next);
  }

 private:
  FocusContext ctx_;
  FocusContext after_;
  int calls_ = 0;
  int switch_after_ = 1 << 30;
};

struct Fixture : focus::db::testing::FocusDbFixture {
  sorvane::fs::testing::TempDir dir;
  fs::path app = dir / "app";
  std::shared_ptr<TrackingSettingsStateImpl> state;
  ManagedRoot root;
  std::vector<focus::BlacklistInterval> hidden;
  std::shared_ptr<ScriptedSource> source;

  Fixture() {
    EXPECT_TRUE(open());
    fs::create_directories(app);
    state = std::make_shared<TrackingSettingsStateImpl>(
        std::make_shared<config::ConfigFile>(dir / "config.toml", std::make_shared<async::SystemClock>()), app,
        runtime().blocking());
    root = *async::run_test(runtime(), [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
      auto guard = co_await state->begin_storage_transition();
      co_return state->assign_screenshot_root(app, kUser, kDevice, default_screenshot_root(app, kUser));
    });
    source = make_source();
  }
  FocusContext context(std::string user) {
    return std::make_shared<const FocusCommandContext>(
        FocusCommandContext{pool(), std::move(user), kHere, 0, hidden, clock(), nullptr});
  }
  std::shared_ptr<ScriptedSource> make_source() { return std::make_shared<ScriptedSource>(context(kUser.to_string())); }
  void frame(std::int64_t t, std::string_view bytes, std::optional<std::string_view> thumb = std::nullopt) {
    fs::create_directories(root.path / "2024-05-01");
    write_file(root.path / "2024-05-01" / (std::to_string(t) + ".jpg"), bytes);
    if (thumb) write_file(root.path / "2024-05-01" / (std::to_string(t) + ".thumb.jpg"), *thumb);
  }
  void row(std::int64_t t, std::string_view bundle, std::string_view device = kHere) {
    run("INSERT INTO focus_screenshot_index (taken_at_ms, bundle_id, device_id) VALUES (?1, ?2, ?3)", t, bundle, device);
  }
  std::expected<Entries, CommandError> list(std::uint64_t from, std::uint64_t to) {
    return async::run_test(runtime(), [&]() -> boost::asio::awaitable<std::expected<Entries, CommandError>> {
      co_return co_await list_visible_screenshots(*source, state, from, to);
    });
  }
  std::expected<std::optional<std::string>, json::Value> get(std::uint64_t t, ScreenshotVariant v) {
    return async::run_test(runtime(), [&]() { return focus_get_screenshot(source, state, t, v); });
  }
};

std::string url(std::string_view bytes) { return "data:image/jpeg;base64," + text::encode_base64(bytes); }
// The reply as text: the data URL, "null", or the error's code.
std::string shown(const std::expected<std::optional<std::string>, json::Value>& r) {
  if (!r) return std::string(r.error().find("code")->as_string());
  return r->value_or("null");
}
using Saved = std::expected<std::optional<std::string>, CommandError>;

TEST(ScreenshotReads, TheListingShowsOnlyFramesOfThisDeviceThatWereNotHidden) {
  Fixture f;
  f.hidden = {{"App.Secret", kTen + 2 * kMinute, kTen + 4 * kMinute}};
  f.source = f.make_source();
  // One usage record of this device covers the frame without a row.
  f.add_usage("01900000-0000-7000-8000-000000000001", kHere, "app.editor", "2024-05-01T10:05:00.000Z",
              "2024-05-01T10:06:00.000Z");
  f.frame(kTen, "a");                           // shown
  f.frame(kTen + kMinute, "b");                 // another device's row
  f.frame(kTen + 2 * kMinute, "c");             // hidden from its start
  f.frame(kTen + 4 * kMinute, "d");             // at the hidden interval's end: shown
  f.frame(kTen + 5 * kMinute, "e");             // back-filled from the usage record
  f.frame(kTen + 7 * kMinute, "f");             // no row, nothing to back-fill from
  f.row(kTen, "app.editor");
  f.row(kTen + kMinute, "app.editor", kThere);
  f.row(kTen + 2 * kMinute, "app.secret");
  f.row(kTen + 4 * kMinute, "app.secret");
  f.row(kTen + 9 * kMinute, "app.editor");  // its file is gone
  auto listed = f.list(kTen, kTen + 10 * kMinute);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (Entries{{kTen, "app.editor", kHere},
                              {kTen + 4 * kMinute, "app.secret", kHere},
                              {kTen + 5 * kMinute, "app.editor", kHere}}));
  EXPECT_EQ(f.one<std::string>("SELECT bundle_id FROM focus_screenshot_index WHERE taken_at_ms = ?1", kTen + 5 * kMinute),
            "app.editor");
  EXPECT_EQ(shown(f.get(kTen, ScreenshotVariant::viewer)), url("a"));
  for (std::int64_t t : {kTen + kMinute, kTen + 2 * kMinute, kTen + 7 * kMinute, kTen + 9 * kMinute}) {
    EXPECT_EQ(shown(f.get(static_cast<std::uint64_t>(t), ScreenshotVariant::viewer)), "null") << t;
  }
}

TEST(ScreenshotReads, TheWindowIsCheckedBeforeAnythingElse) {
  Fixture f;
  const CommandError bad{"invalid_argument", "截图区间须满足 from_ms < to_ms 且不超过 48 小时"};
  struct Case {
    std::uint64_t from, to;
    bool ok;
  } cases[] = {{5, 5, false}, {6, 5, false}, {0, 172'800'001, false}, {0, 172'800'000, true}};
  for (const auto& c : cases) {
    auto r = f.list(c.from, c.to);
    if (c.ok) {
      EXPECT_EQ(r, Entries{});
    } else {
      EXPECT_EQ(r, std::unexpected(bad));
    }
  }
}

TEST(ScreenshotReads, APreviewFallsBackToTheFullImage) {
  Fixture f;
  f.frame(kTen, "full", "small");
  f.frame(kTen + 1, "only");
  f.row(kTen, "app.editor");
  f.row(kTen + 1, "app.editor");
  EXPECT_EQ(shown(f.get(kTen, ScreenshotVariant::preview)), url("small"));
  EXPECT_EQ(shown(f.get(kTen, ScreenshotVariant::viewer)), url("full"));
  EXPECT_EQ(shown(f.get(kTen + 1, ScreenshotVariant::preview)), url("only"));
}

TEST(ScreenshotReads, NothingIsDeliveredWhenTheSessionOrFolderChangedOrAClearRuns) {
  Fixture f;
  f.frame(kTen, "a");
  f.row(kTen, "app.editor");
  const auto other = f.context("0190a1b2-c3d4-7e5f-8a9b-000000000000");
  const CommandError account{"session_changed", "当前登录账号已变化，已丢弃截图读取结果"};
  // The account changes once the context was taken and compared: the
  // recheck after the file work drops the result.
  f.source->switch_after(2, other);
  EXPECT_EQ(f.list(kTen, kTen + 1), std::unexpected(account));
  f.source = f.make_source();
  f.source->switch_after(2, other);
  EXPECT_EQ(shown(f.get(kTen, ScreenshotVariant::viewer)), "session_changed");

  f.source = f.make_source();
  f.state->clear_flag() = true;
  EXPECT_EQ(f.list(kTen, kTen + 1),
            std::unexpected(CommandError{"screenshot_clear_in_progress", std::string(kClearInProgressText)}));
  f.state->clear_flag() = false;
  EXPECT_EQ(f.list(kTen, kTen + 1), (Entries{{kTen, "app.editor", kHere}}));

  // Another marker in the folder: not ours any more.
  fs::remove(f.root.path / kMarkerName);
  write_file(f.root.path / kMarkerName, serialize_root_sentinel({1, kUser, kDevice, std::string(64, 'a')}));
  auto changed = f.list(kTen, kTen + 1);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "screenshot_root_changed");
}

// Instants of the back-fill against one record of this device from 10:00 to
// 10:05 ("app.a"), overlapping records of two applications from 11:00 to
// 11:10, two of one application from 12:00 to 12:10, another device's from
// 13:00 to 13:10, and one of this device that began two days earlier.
TEST(ScreenshotReads, TheBackFillWritesARowOnlyWhereOneApplicationOfThisDeviceWasInUse) {
  constexpr std::int64_t kHour = 60 * kMinute;
  struct Case {
    std::int64_t t;
    std::optional<std::string> bundle;
  } cases[] = {
      {kTen, "app.a"},                          // at the record's start
      {kTen + 2 * kMinute, "app.a"},
      {kTen + 5 * kMinute, std::nullopt},       // at its end
      {kTen + kHour + kMinute, std::nullopt},   // two applications
      {kTen + 2 * kHour + kMinute, "app.c"},    // one application twice
      {kTen + 3 * kHour + kMinute, std::nullopt},  // another device only
      {kTen + 4 * kHour, std::nullopt},         // inside a record begun before the look-back
  };
  Fixture f;
  f.add_usage("01900000-0000-7000-8000-000000000001", kHere, "app.a", "2024-05-01T10:00:00.000Z", "2024-05-01T10:05:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000002", kHere, "app.a", "2024-05-01T11:00:00.000Z", "2024-05-01T11:10:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000003", kHere, "App.A", "2024-05-01T11:00:00.000Z", "2024-05-01T11:10:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000004", kHere, "app.c", "2024-05-01T12:00:00.000Z", "2024-05-01T12:10:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000005", kHere, "app.c", "2024-05-01T12:01:00.000Z", "2024-05-01T12:05:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000006", kThere, "app.d", "2024-05-01T13:00:00.000Z", "2024-05-01T13:10:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000007", kHere, "app.e", "2024-04-29T10:00:00.000Z", "2024-05-02T10:00:00.000Z");
  std::vector<std::int64_t> instants{-5};
  for (const auto& c : cases) instants.push_back(c.t);
  // A row already there is kept and not asked for again.
  Entries entries{{kTen + 2 * kMinute, "app.a", kHere}};
  auto ctx = f.context(kUser.to_string());
  auto filled = async::run_test(f.runtime(), [&]() { return backfill_screenshot_index(*ctx, instants, entries); });
  ASSERT_TRUE(filled) << filled.error().message;
  for (const auto& c : cases) {
    const auto it = std::ranges::find(entries, c.t, &ScreenshotIndexEntry::taken_at_ms);
    EXPECT_EQ(it == entries.end() ? std::nullopt : std::optional<std::string>(it->bundle_id), c.bundle) << c.t;
    EXPECT_EQ(f.one<std::string>("SELECT bundle_id FROM focus_screenshot_index WHERE taken_at_ms = ?1", c.t),
              c.t == kTen + 2 * kMinute ? std::nullopt : c.bundle)
        << c.t;
  }
  // An instant past the calendar fails the whole call before anything is read.
  Entries none;
  const std::vector<std::int64_t> past_the_calendar{kTen, std::numeric_limits<std::int64_t>::max()};
  auto far = async::run_test(f.runtime(), [&]() { return backfill_screenshot_index(*ctx, past_the_calendar, none); });
  EXPECT_EQ(far, std::unexpected(CommandError{"invalid_argument", "timestamp 超出可表示范围"}));
  EXPECT_TRUE(none.empty());

  // A row that cannot be written leaves its frame hidden; the call succeeds.
  f.exec("CREATE TRIGGER refuse BEFORE INSERT ON focus_screenshot_index BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<std::int64_t> later{kTen + 3 * kMinute};
  auto refused = async::run_test(f.runtime(), [&]() { return backfill_screenshot_index(*ctx, later, none); });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(none.empty());
}

TEST(ScreenshotReads, TheCopyIsTheFullImageWrittenWhereTheUserChose) {
  Fixture f;
  f.frame(kTen, "full", "small");
  f.row(kTen, "app.editor");
  f.frame(kTen + 1, "x");
  f.row(kTen + 1, "app.editor", kThere);
  auto scripted = std::make_shared<platform::dialogs::testing::ScriptedDialogs>();
  auto& dialogs = *scripted;
  const fs::path target = f.dir / "out" / "copy.jpg";
  fs::create_directories(target.parent_path());
  auto save = [&](std::int64_t t, std::string name) {
    return async::run_test(f.runtime(), [&]() {
      return export_screenshot_copy(*f.source, f.state, scripted, static_cast<std::uint64_t>(t), name);
    });
  };
  // A bad name opens no dialog.
  EXPECT_EQ(save(kTen, "  "), std::unexpected(CommandError{"invalid_argument", "默认截图文件名不得为空"}));
  EXPECT_TRUE(dialogs.asked().empty());
  // Cancelled: nothing written.
  auto cancelled = save(kTen, " shot.JPEG ");
  EXPECT_EQ(cancelled, Saved(std::optional<std::string>())) << (cancelled ? "" : cancelled.error().message);
  ASSERT_EQ(dialogs.saves().size(), 1u);
  EXPECT_EQ(dialogs.saves()[0].file_name, "shot.JPEG");
  EXPECT_EQ(dialogs.saves()[0].extensions, (std::vector<std::string>{"jpg", "jpeg"}));
  EXPECT_FALSE(fs::exists(target));
  // Another device's frame is not found, and the target is not created.
  dialogs.push(std::optional<std::string>(target.string()));
  EXPECT_EQ(save(kTen + 1, "shot.jpg"), std::unexpected(CommandError{"screenshot_not_found", "要导出的截图已不存在"}));
  EXPECT_FALSE(fs::exists(target));
  // A folder as the target is refused.
  dialogs.push(std::optional<std::string>(target.parent_path().string()));
  auto folder = save(kTen, "shot.jpg");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "invalid_argument");
  // The full image, over an existing file.
  write_file(target, "old");
  dialogs.push(std::optional<std::string>(target.string()));
  EXPECT_EQ(save(kTen, "shot.jpg"), Saved(std::optional<std::string>(target.string())));
  EXPECT_EQ(read_file(target), "full");
  // A dialog that could not give an answer.
  dialogs.push(std::unexpected(std::string("no display")));
  EXPECT_EQ(save(kTen, "shot.jpg"), std::unexpected(CommandError{"dialog_error", "保存截图对话框未能返回结果"}));
}

}  // namespace
}  // namespace sorvane::tracking

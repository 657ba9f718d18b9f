#include "feature/focus/assembly/tick_feed.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "feature/focus/model/calendar.hpp"
#include "platform/focus/fake_platform.hpp"

namespace sorvane::focus_assembly {
namespace {

using namespace std::chrono_literals;

const ids::Uuid kUser = *ids::Uuid::parse("0b6bd7e0-7777-4aaa-8aaa-0000000000f1");

// The accountant stepped by hand every half second over a named desktop,
// with the feed listening as the tracker thread's display side.
struct Rig {
  async::ManualClock clock;
  platform::focus::FakeFocusPlatform desktop;
  std::shared_ptr<focus::NameResolver> resolver;
  std::shared_ptr<focus::FocusDisplay> display =
      std::make_shared<focus::FocusDisplay>(kUser, ids::new_uuid_v7(), 0, 0, clock);
  async::Channel<assembly::FocusTick> ticks = async::Channel<assembly::FocusTick>::create(256);
  async::Channel<focus_pipeline::ScreenshotRequest> notices =
      async::Channel<focus_pipeline::ScreenshotRequest>::create(256);
  focus::TimeAccountant accountant;
  focus::TrackingPolicy policy;
  std::unique_ptr<TickingDisplayFeed> feed;

  std::shared_ptr<std::pair<std::mutex, std::condition_variable>> answered =
      std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  std::shared_ptr<int> answers = std::make_shared<int>(0);
  std::optional<focus::NameClient> names;

  Rig() {
    desktop.set_process(100, "/opt/apps/editor-alpha", "editor-alpha");
    desktop.set_process(200, "/opt/apps/notes-beta", "notes-beta");
    focus::NameConfig config;
    config.on_answer = [answered = answered, answers = answers] {
      {
        std::lock_guard lock(answered->first);
        ++*answers;
      }
      answered->second.notify_all();
    };
    resolver = *focus::NameResolver::create(desktop.process_queries(), clock, config);
    // A client of the display's own, as the poll loop gives it: nobody else
    // identifies the applications for it.
    names = resolver->new_client();
    feed = std::make_unique<TickingDisplayFeed>(display, kUser, *names, clock, ticks.sender, notices.sender);
  }

  // Waits, answer by answer, until the display's client knows the name.
  void wait_named(platform::focus::Pid pid) {
    for (int seen = 0; names->lookup(pid).kind != focus::NameLookup::Kind::resolved;) {
      std::unique_lock lock(answered->first);
      if (!answered->second.wait_for(lock, 60s, [&] { return *answers > seen; })) {
        ADD_FAILURE() << "no name for " << pid;
        return;
      }
      seen = *answers;
    }
  }

  // The application comes to the front and the display learns its name.
  void switch_to(platform::focus::Pid pid) {
    front(pid, 2);
    wait_named(pid);
  }

  focus::FileTime wall() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
    return focus::file_time_from_instant(focus::instant_from_millis(ms));
  }

  // `n` samples of the window of `pid` in front, half a second apart.
  void front(platform::focus::Pid pid, int n) {
    for (int i = 0; i < n; ++i) {
      focus::FocusSample sample{"title", pid, pid, pid, clock.now(), wall(), 0ns, false};
      for (const auto& event : accountant.step(sample, policy, std::nullopt)) {
        if (const auto* opened = std::get_if<focus::OpenedSegment>(&event)) feed->opened(*opened);
      }
      feed->update(accountant, sample.wall_time);
      clock.advance(500ms);
    }
  }

  template <class T>
  static std::vector<T> drain(async::Channel<T>& channel) {
    std::vector<T> out;
    while (auto v = channel.receiver.try_receive()) out.push_back(std::move(*v));
    return out;
  }
};

TEST(TickingDisplayFeed, TicksSayWhatIsInFrontAtMostOnceASecondUnlessItChanges) {
  Rig rig;
  rig.switch_to(100);
  rig.front(100, 8);  // four more seconds of the editor
  auto ticks = Rig::drain(rig.ticks);
  ASSERT_GE(ticks.size(), 3u);
  ASSERT_LE(ticks.size(), 6u);  // not one per step
  const assembly::FocusTick& last = ticks.back();
  EXPECT_EQ(last.bundle_id, "editor-alpha");
  EXPECT_EQ(last.label, rig.desktop.process_queries()->version_names("/opt/apps/editor-alpha").display_name);
  EXPECT_EQ(last.exe_path, std::optional<std::string>("/opt/apps/editor-alpha"));
  EXPECT_EQ(last.flag, 1);
  EXPECT_GE(last.value, 2u);

  // Another application is a change: its tick comes at once.
  rig.switch_to(200);
  rig.front(200, 1);
  ticks = Rig::drain(rig.ticks);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.back().bundle_id, "notes-beta");

  // A stop: the neutral summary, empty and not focusing.
  rig.feed->unverified("tracker_stopped");
  ticks = Rig::drain(rig.ticks);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].label, "");
  EXPECT_EQ(ticks[0].exe_path, std::nullopt);
  EXPECT_EQ(ticks[0].flag, 0);
}

TEST(TickingDisplayFeed, AnOpeningAsksForOneScreenshotThenOneAMinute) {
  Rig rig;
  rig.switch_to(100);
  rig.front(100, 6);
  auto notices = Rig::drain(rig.notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].bundle_id, "editor-alpha");
  EXPECT_EQ(notices[0].trigger_pid, 100u);
  EXPECT_FALSE(notices[0].immediate);  // a switch waits for the user to settle

  rig.switch_to(200);
  rig.front(200, 6);
  notices = Rig::drain(rig.notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].bundle_id, "notes-beta");
  EXPECT_FALSE(notices[0].immediate);

  // Staying in front: a repeated notice, taken at once, every 60 s.
  rig.front(200, 2 * 125);
  notices = Rig::drain(rig.notices);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_TRUE(notices[0].immediate);
  EXPECT_TRUE(notices[1].immediate);
  EXPECT_EQ(notices[1].captured_at - notices[0].captured_at, 60s);
}

}  // namespace
}  // namespace sorvane::focus_assembly

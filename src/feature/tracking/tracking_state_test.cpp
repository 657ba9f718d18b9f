#include "feature/tracking/tracking_state.hpp"

#include <gtest/gtest.h>

#include "app/focus_pipeline/screenshots.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
namespace fp = focus_pipeline;
using sorvane::fs::testing::TempDir;

using testing::kDevice;
using testing::kUser;

struct Fixture : testing::StateFixture {
  Result<ManagedRoot> choose(const fs::path& root_path) {
    return async::run_test(rt, [this, root_path]() -> boost::asio::awaitable<Result<ManagedRoot>> {
      auto guard = co_await state->begin_storage_transition();
      const std::uint64_t generation = state->storage().generation;
      co_return state->change_screenshot_location(
          [&]() -> Result<ManagedRoot> {
            fs::create_directories(root_path);
            return claim_screenshot_root(root_path, kUser, kDevice);
          },
          kUser, kDevice, generation);
    });
  }
  std::expected<fp::TrackingHold, Error> lease(const fp::ScreenshotStorageLease& binding) {
    return async::run_test(rt, state->lease_screenshot_storage(binding));
  }
  fp::ScreenshotStorageLease bind() {
    auto b = state->screenshot_storage_for_session(session_key_of(kUser), state->storage().generation);
    EXPECT_TRUE(b) << b.error().message;
    return *b;
  }
  fs::path custom(std::string_view pick) { return dir / pick / kCustomContainer / kUser.to_string(); }
};

TEST(TrackingState, SignInWithoutAPreferenceUsesTheDefaultRootAlone) {
  Fixture f;
  EXPECT_EQ(f.state->current_tracking_session().error().code, "not_ready");
  auto root = f.sign_in();
  ASSERT_TRUE(root) << root.error().message;
  const ScreenshotStorageState s = f.state->storage();
  ASSERT_EQ(s.roots.size(), 1u);
  EXPECT_TRUE(same_root(s.roots[0], *root));
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(f.state->current_tracking_session()->generation, 1u);
  EXPECT_EQ(f.state->retired(), 0u);
  // A lease is granted and re-checks the root through the interface.
  auto held = f.lease(f.bind());
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_TRUE(fp::confirm_screenshot_lease(*f.state, f.bind()));
}

TEST(TrackingState, BindingsOfAnOlderStorageAreRefused) {
  Fixture f;
  ASSERT_TRUE(f.sign_in());
  // A location change raises the revision.
  auto before_change = f.bind();
  ASSERT_TRUE(f.choose(f.custom("pick")));
  EXPECT_EQ(f.lease(before_change).error().code, "session_changed");
  EXPECT_TRUE(f.lease(f.bind()));
  // Sign-out and a new sign-in of the same account raise the generation.
  auto before_sign_out = f.bind();
  async::run_test(f.rt, [&]() -> boost::asio::awaitable<void> {
    auto guard = co_await f.state->retire_tracking_session();
    f.state->reset_storage_for_logout();
    f.state->clear_collection();
  });
  EXPECT_EQ(f.state->current_tracking_session().error().code, "not_ready");
  ASSERT_TRUE(f.sign_in());
  EXPECT_EQ(f.lease(before_sign_out).error().code, "session_changed");
  EXPECT_EQ(f.state->screenshot_storage_for_session(session_key_of(kUser), before_sign_out.generation).error().code,
            "session_changed");
}

TEST(TrackingState, TransitionsWaitForLeasesAndRefuseWorkMeanwhile) {
  Fixture f;
  ASSERT_TRUE(f.sign_in());
  const auto binding = f.bind();
  async::run_test(f.rt, [&]() -> boost::asio::awaitable<void> {
    auto held = co_await f.state->lease_screenshot_storage(binding);
    EXPECT_TRUE(held);
    // A transition cannot begin while the lease lives.
    EXPECT_FALSE(f.state->lease_lock().try_write());
    held->reset();
    auto guard = co_await f.state->begin_storage_transition();
    EXPECT_EQ(f.state->retired(), 1u);
    EXPECT_EQ(f.state->screenshot_storage_for_session(binding.session_key, binding.generation).error().code,
              "session_changed");
    // A lease asked for now waits for the transition, then finds it changed.
    auto waiting = async::spawn(co_await boost::asio::this_coro::executor, "lease",
                                f.state->lease_screenshot_storage(binding));
    f.state->bump_storage_revision();
    guard.reset();
    auto late = co_await waiting.join();
    EXPECT_TRUE(late && !late->has_value() && late->error().code == "session_changed");
  });
  EXPECT_EQ(f.state->retired(), 0u);
}

TEST(TrackingState, ShutdownAndClearRefuseBindingsAndLeases) {
  Fixture f;
  ASSERT_TRUE(f.sign_in());
  const auto binding = f.bind();
  f.state->clear_flag() = true;
  EXPECT_EQ(f.state->screenshot_storage_for_session(binding.session_key, binding.generation).error().code,
            "screenshot_clear_in_progress");
  EXPECT_EQ(f.lease(binding).error().code, "screenshot_clear_in_progress");
  f.state->clear_flag() = false;
  f.state->close();
  EXPECT_EQ(f.state->screenshot_storage_for_session(binding.session_key, binding.generation).error().code,
            "session_changed");
  EXPECT_EQ(f.lease(binding).error().code, "session_changed");
}

TEST(TrackingState, PreferencesAtSignInAndLocationChangesKeepEveryReadRoot) {
  Fixture f;
  ASSERT_TRUE(f.sign_in());
  const fs::path a = f.custom("a"), b = f.custom("b");
  ASSERT_TRUE(f.choose(a));
  ASSERT_TRUE(f.choose(b));
  auto pref = f.file->load_app_config().tracking.screenshot_storage.at(kUser.to_string());
  EXPECT_EQ(pref.active_root, b.string());
  EXPECT_EQ(pref.read_roots, (std::vector<std::string>{a.string(), default_screenshot_root(f.app, kUser).string(),
                                                       b.string()}));

  // Choosing the current folder again: one element, a new revision, no plans.
  f.state->clear_plans()["t"] = {};
  const auto revision = f.state->storage().storage_revision;
  ASSERT_TRUE(f.choose(b));
  EXPECT_EQ(f.state->storage().roots.size(), 3u);
  EXPECT_EQ(f.state->storage().storage_revision, revision + 1);
  EXPECT_TRUE(f.state->clear_plans().empty());

  // A new process signs in: the active root first, each read root once.
  f.state = std::make_shared<TrackingSettingsStateImpl>(f.file);
  auto current = f.sign_in();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->path, b);
  std::vector<fs::path> paths;
  for (const auto& r : f.state->storage().roots) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<fs::path>{b, default_screenshot_root(f.app, kUser), a}));

  // The active root is gone: screenshots off, older ones still read.
  fs::remove_all(b);
  f.state = std::make_shared<TrackingSettingsStateImpl>(f.file);
  auto failed = f.sign_in();
  ASSERT_FALSE(failed);
  const ScreenshotStorageState s = f.state->storage();
  EXPECT_FALSE(s.current_root);
  EXPECT_EQ(s.roots.size(), 2u);
  EXPECT_TRUE(f.state->current_tracking_session());
  // Nothing was dropped from the file.
  EXPECT_EQ(f.file->load_app_config().tracking.screenshot_storage.at(kUser.to_string()).read_roots.size(), 3u);
}

TEST(TrackingState, ALocationChangeOfAnEndedSessionOrWithoutAFileChangesNothing) {
  Fixture f;
  ASSERT_TRUE(f.sign_in());
  auto stale = async::run_test(f.rt, [&]() -> boost::asio::awaitable<Result<ManagedRoot>> {
    co_return f.state->change_screenshot_location([]() -> Result<ManagedRoot> { return ManagedRoot{}; }, kUser,
                                                  kDevice, f.state->storage().generation + 1);
  });
  EXPECT_EQ(stale.error().code, "session_changed");

  auto no_file = std::make_shared<TrackingSettingsStateImpl>(nullptr);
  f.state = no_file;
  ASSERT_TRUE(f.sign_in());
  const auto before = f.state->storage();
  auto r = f.choose(f.custom("c"));
  EXPECT_EQ(r.error().code, "config_unavailable");
  EXPECT_EQ(f.state->storage().storage_revision, before.storage_revision);
  EXPECT_TRUE(same_root(*f.state->storage().current_root, *before.current_root));
}

}  // namespace
}  // namespace sorvane::tracking

#pragma once
// Test support: one account and device, and a tracking state over a
// temporary configuration file that signs in to the default root.

#include <gtest/gtest.h>

#include "feature/tracking/tracking_state.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"

namespace sorvane::tracking::testing {

inline const ids::Uuid kUser = *ids::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
inline const ids::Uuid kDevice = *ids::Uuid::parse("11111111-2222-4333-8444-555555555555");

struct StateFixture {
  sorvane::fs::testing::TempDir dir;
  std::filesystem::path app = dir / "app";
  async::Runtime rt;
  std::shared_ptr<config::ConfigFile> file =
      std::make_shared<config::ConfigFile>(dir / "config.toml", std::make_shared<async::SystemClock>());
  std::shared_ptr<TrackingSettingsStateImpl> state = std::make_shared<TrackingSettingsStateImpl>(file);

  StateFixture() { std::filesystem::create_directories(app); }

  Result<ManagedRoot> sign_in() {
    return async::run_test(rt, [this]() -> boost::asio::awaitable<Result<ManagedRoot>> {
      auto guard = co_await state->begin_storage_transition();
      co_return state->assign_screenshot_root(app, kUser, kDevice, default_screenshot_root(app, kUser));
    });
  }
};

}  // namespace sorvane::tracking::testing

#include "feature/tracking/records_piece.hpp"

#include <gtest/gtest.h>

#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

using testing::kDevice;
using testing::kUser;

TEST(RecordsPiece, SignInAssignsTheRootUnlessTheStorageIsHeld) {
  testing::StateFixture f;
  TrackingRecordsPiece piece(f.state, f.rt.blocking(), platform::KnownFolders::under(f.dir.path()));
  EXPECT_EQ(piece.tracking_generation().error().code, "not_ready");
  const auto expected = default_screenshot_root(f.app, kUser);
  {
    auto held = f.state->try_begin_storage_transition();
    ASSERT_TRUE(held);
    EXPECT_EQ(piece.assign_screenshot_root(f.app, expected, kUser, kDevice).error().code, "session_changed");
  }
  auto assigned = piece.assign_screenshot_root(f.app, expected, kUser, kDevice);
  ASSERT_TRUE(assigned) << assigned.error().message;
  EXPECT_EQ(*assigned, expected);
  EXPECT_TRUE(std::filesystem::exists(expected / kMarkerName));
  EXPECT_EQ(piece.tracking_generation(), f.state->storage().generation);
  EXPECT_EQ(f.state->retired(), 0u);
  // A path other than the derived one is refused.
  EXPECT_EQ(piece.assign_screenshot_root(f.app, f.dir / "elsewhere", kUser, kDevice).error().code,
            "unsafe_screenshot_root");
}

}  // namespace
}  // namespace sorvane::tracking

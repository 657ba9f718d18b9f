#include "kernel/user_id_event/user_id_event.hpp"

#include <gtest/gtest.h>

namespace sorvane::user_id_event {
namespace {

TEST(UserIdEventPayload, WritesTheUserAsLowerCaseHyphenatedText) {
  auto user = ids::Uuid::parse("67E5504410B1426F9247BB680E5FE0C8");
  ASSERT_TRUE(user);
  EXPECT_EQ(json::encode(UserIdEventPayload{*user}), R"({"user_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
}

}  // namespace
}  // namespace sorvane::user_id_event

#include "feature/focus/commands/known_apps.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::commands {
namespace {

using db::testing::FocusDbFixture;
const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";

TEST(KnownAppsCommand, OrdersAndDerivesTheDefaultSwitches) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  f.add_usage("1", kHere, "c:/apps/WeChat.exe", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  f.add_usage("2", kHere, "code.exe", "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  f.add_usage("3", kHere, "paint.exe", "2024-05-01T12:00:00.000Z", "2024-05-01T12:30:00.000Z");
  f.run("UPDATE app_meta SET display_name = 'Clip Studio Paint EX' WHERE bundle_id = 'paint.exe'");
  auto source = std::make_shared<FixedContextSource>(
      std::make_shared<const FocusCommandContext>(FocusCommandContext{f.pool(), "u", kHere, 0, {}, f.clock(), nullptr}));
  auto got = async::run_test(f.runtime(), focus_list_known_apps(source));
  ASSERT_TRUE(got) << json::to_text(got.error());
  EXPECT_EQ(*got, (std::vector<KnownAppDto>{
                      {"c:/apps/WeChat.exe", "c:/apps/WeChat.exe", 3600, std::nullopt, true, false},
                      {"code.exe", "code.exe", 3600, std::nullopt, true, true},
                      {"paint.exe", "Clip Studio Paint EX", 1800, std::nullopt, true, true},
                  }));
  EXPECT_FALSE(is_document_app_by_default("game.exe", "Game"));
}

}  // namespace
}  // namespace sorvane::focus::commands

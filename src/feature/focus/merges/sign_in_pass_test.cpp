#include "feature/focus/merges/sign_in_pass.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/focus/merges/reconcile.hpp"
#include "feature/user/app_groups/storage.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/preferences/cache.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus::merges {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using Strings = std::vector<std::string>;

struct NoEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

// The sign-in pass over the account's stored groups: what it folds is
// stored and becomes the session's cached groups; a second pass changes
// nothing.
TEST(UserAppGroups, ThePassStoresItsGroupsAndHandsThemToTheSession) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto tables = async::run_test(f.runtime(), [&] {
    return f.pool().write([](sorvane::db::Connection& c) { return user::rows::install_local_user_tables(c); });
  });
  ASSERT_TRUE(tables) << tables.error().to_string();
  NoEvents events;
  platform::Shell app{events, f.runtime().executor()};
  session::AuthLifecycleWord word;
  session::AuthSessionLeaseRegistry registry{word};
  const std::uint64_t t = registry.begin_session_transition();
  auto write = registry.begin_identity_write(t);
  registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch);
  auto lease = registry.publish_runtime_lease(app, write->auth_epoch, "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293");
  ASSERT_TRUE(lease);
  auto cache = std::make_shared<user::PreferencesCache>();
  user::UserContext session{.user_id = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293",
                            .transport = nullptr,
                            .token_source = nullptr,
                            .cache = cache,
                            .gate = lease->commit_gate,
                            .db = f.pool()};
  UserAppGroups groups(session);
  // A real application and the imported placeholder of the same name, both recorded.
  for (const auto& [bundle, n] : {std::pair{"photoshop.exe", 1}, std::pair{"migrated|ps", 2}}) {
    f.add_usage("01900000-0000-7000-8000-00000000010" + std::to_string(n), "aaaaaaaa-0000-4000-8000-000000000001",
                bundle, "2023-11-01T01:00:00.000Z", "2023-11-01T01:10:00.000Z");
    f.run("UPDATE app_meta SET display_name = 'Photoshop' WHERE bundle_id = ?1", std::string_view(bundle));
  }
  auto pass = [&] { return async::run_test(f.runtime(), [&] { return reconcile_app_merges(f.pool(), groups, f.clock()); }); };
  auto first = pass();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);

  auto stored = async::run_test(f.runtime(), [&] {
    return f.pool().run([](sorvane::db::Connection& c) { return user::rows::load_local_app_groups(c); });
  });
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].name, "Photoshop");
  EXPECT_EQ((*stored)[0].primary_bundle_id, "photoshop.exe");
  EXPECT_EQ((*stored)[0].member_bundle_ids, (Strings{"photoshop.exe", "migrated|ps"}));
  ASSERT_TRUE(cache->app_groups());
  EXPECT_EQ(cache->app_groups()->groups, *stored);

  auto second = pass();
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
}

}  // namespace
}  // namespace sorvane::focus::merges

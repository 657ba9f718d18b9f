#include "feature/user/preferences/cache.hpp"

#include <gtest/gtest.h>

#include "kernel/async/testing.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::user {
namespace {

using Strings = std::vector<std::string>;

struct NoEvents : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

class Cache : public ::testing::Test {
 protected:
  Cache() {
    const std::uint64_t t = registry.begin_session_transition();
    auto write = registry.begin_identity_write(t);
    registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch);
    lease.emplace(*registry.publish_runtime_lease(app, write->auth_epoch, "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293"));
  }
  template <class F>
  auto run(F f) {
    return async::run_test(rt, std::move(f));
  }
  const SessionCommitGate& gate() const { return lease->commit_gate; }
  void prefs(Strings whitelist, std::uint32_t limit) {
    UserPreferences p;
    p.focus_app_whitelist = std::move(whitelist);
    p.focus_app_limit = limit;
    ASSERT_TRUE(run([&] { return cache.cache_user_preferences(p, gate()); }));
  }

  async::Runtime rt{{.workers = 2}};
  NoEvents events;
  platform::Shell app{events, rt.executor()};
  session::AuthLifecycleWord word;
  session::AuthSessionLeaseRegistry registry{word};
  std::optional<session::RuntimeLease> lease;
  PreferencesCache cache;
};

TEST_F(Cache, BeforeLoadingEverythingReadsAsDefaults) {
  EXPECT_EQ(run([&] { return cache.get_cached_app_setting("Unknown.exe"); }), (LocalAppSetting{true, false, std::nullopt}));
  EXPECT_FALSE(run([&] { return cache.app_settings_cache_loaded(); }));
  EXPECT_EQ(run([&] { return cache.cached_user_preferences(); }), default_user_preferences());
  EXPECT_TRUE(run([&] { return cache.effective_focus_app_whitelist(); }).empty());
  EXPECT_FALSE(run([&] { return cache.is_focus_app_whitelisted("a.exe"); }));
}

TEST_F(Cache, WhitelistCountsByTheLimitAndWidensToGroups) {
  const Strings ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  const std::pair<std::uint32_t, std::size_t> limits[] = {{0, 4}, {4, 4}, {6, 6}, {12, 8}};
  for (auto [limit, counted] : limits) {
    prefs(ten, limit);
    EXPECT_EQ(run([&] { return cache.effective_focus_app_whitelist(); }), Strings(ten.begin(), ten.begin() + counted)) << limit;
  }
  prefs({"a", "b"}, 8);
  EXPECT_EQ(run([&] { return cache.effective_focus_app_whitelist(); }).size(), 2u);

  prefs({"a", "b", "c", "d", "fifth.exe"}, 4);
  const std::uint64_t before = cache.whitelist_revision();
  ASSERT_TRUE(gate().run_if_current([&] { cache.cache_app_groups({{"g", "G", "a", {"a", "Member.EXE"}}}); }));
  EXPECT_GT(cache.whitelist_revision(), before);
  EXPECT_TRUE(run([&] { return cache.is_focus_app_whitelisted("member.exe"); }));
  EXPECT_FALSE(run([&] { return cache.is_focus_app_whitelisted("fifth.exe"); }));
  EXPECT_FALSE(run([&] { return cache.is_focus_app_whitelisted(""); }));
  EXPECT_EQ(run([&] { return cache.effective_focus_app_whitelist(); }), (Strings{"a", "b", "c", "d", "Member.EXE"}));
}

TEST_F(Cache, PerApplicationUpdates) {
  auto setting = [&](std::string_view b) { return run([&] { return cache.get_cached_app_setting(b); }); };
  // A new application comes in whole; a known one takes only the hidden flag.
  EXPECT_EQ(run([&] { return cache.cache_app_setting("Known.exe", {{"known.exe", 5, 9}}, {false, true, "#112233"}, gate()); }),
            AppSettingCacheResult::applied);
  EXPECT_EQ(setting("KNOWN.exe"), (LocalAppSetting{false, true, "#112233"}));
  EXPECT_EQ(run([&] { return cache.cache_app_setting("known.exe", {{"known.exe", 1, std::nullopt}, {"known.exe", 0, 1}},
                                                     {true, false, std::nullopt}, gate()); }),
            AppSettingCacheResult::applied);
  EXPECT_EQ(setting("known.exe"), (LocalAppSetting{false, false, "#112233"}));
  run([&] { return cache.cache_app_setting("a.exe", {{"a.exe", 7, 8}}, {}, gate()); });
  EXPECT_EQ(run([&] { return cache.cached_hidden_intervals(); }),
            (std::vector<BlacklistInterval>{{"a.exe", 7, 8}, {"known.exe", 0, 1}, {"known.exe", 1, std::nullopt}}));

  // An interval spelled with capitals names another application: nothing changes.
  const std::uint64_t revision = run([&] { return cache.app_settings_revision(); });
  EXPECT_EQ(run([&] { return cache.cache_app_setting("b.exe", {{"B.exe", 1, 2}}, {}, gate()); }),
            AppSettingCacheResult::invalid_interval_scope);
  EXPECT_EQ(run([&] { return cache.app_settings_revision(); }), revision);
  // No intervals: every one of the application goes.
  run([&] { return cache.cache_app_setting("known.exe", {}, {true, false, std::nullopt}, gate()); });
  EXPECT_EQ(run([&] { return cache.cached_hidden_intervals(); }).size(), 1u);

  // No flag named: values stay, the state still counts as changed.
  const std::uint64_t r2 = run([&] { return cache.app_settings_revision(); });
  EXPECT_TRUE(run([&] { return cache.store_cached_app_setting("known.exe", {true, true, "#FFFFFF"}, gate(), false, false, false); }));
  EXPECT_EQ(setting("known.exe"), (LocalAppSetting{false, false, "#112233"}));
  EXPECT_EQ(run([&] { return cache.app_settings_revision(); }), r2 + 1);
  EXPECT_TRUE(run([&] { return cache.store_cached_app_setting("known.exe", {true, true, std::nullopt}, gate(), true, false, true); }));
  EXPECT_EQ(setting("known.exe"), (LocalAppSetting{true, false, std::nullopt}));
}

TEST_F(Cache, ARefusedGateChangesNothing) {
  prefs({"a"}, 4);
  registry.begin_session_transition();
  const std::uint64_t wl = cache.whitelist_revision();
  EXPECT_FALSE(run([&] { return cache.cache_user_preferences({}, gate()); }));
  EXPECT_FALSE(run([&] { return cache.store_cached_app_setting("x", {}, gate(), true, true, true); }));
  EXPECT_EQ(run([&] { return cache.cache_app_setting("x", {}, {}, gate()); }), AppSettingCacheResult::session_changed);
  EXPECT_FALSE(run([&] { return cache.publish_preferences_cache({}, {}, {{"x", {}}}, gate()); }));
  EXPECT_EQ(run([&] { return cache.cached_user_preferences(); }).focus_app_whitelist, Strings{"a"});
  EXPECT_EQ(cache.whitelist_revision(), wl);
  EXPECT_EQ(run([&] { return cache.app_settings_revision(); }), 0u);
  EXPECT_FALSE(run([&] { return cache.app_settings_cache_loaded(); }));
}

TEST_F(Cache, APullOlderThanALocalChangeIsDropped) {
  const std::uint64_t before = run([&] { return cache.app_settings_revision(); });
  run([&] { return cache.store_cached_app_setting("local.exe", {false, false, std::nullopt}, gate(), true, false, false); });
  auto dropped = run([&] { return cache.publish_pulled_app_settings(before, {{"server.exe", {}}}, {}, {}, gate()); });
  EXPECT_TRUE(dropped.overtaken);
  EXPECT_FALSE(dropped.committed);

  // A current pull: rows with an unsent change keep their cached values.
  const std::uint64_t now = run([&] { return cache.app_settings_revision(); });
  auto published = run([&] {
    return cache.publish_pulled_app_settings(now, {{"local.exe", {true, true, "#000000"}}, {"server.exe", {}}},
                                             {{"server.exe", 1, 2}}, {{"local.exe", {false, false, std::nullopt}}}, gate());
  });
  EXPECT_TRUE(published.committed);
  EXPECT_TRUE(published.changed);
  EXPECT_EQ(run([&] { return cache.get_cached_app_setting("local.exe"); }), (LocalAppSetting{false, false, std::nullopt}));
  const std::uint64_t again = run([&] { return cache.app_settings_revision(); });
  auto same = run([&] {
    return cache.publish_pulled_app_settings(again, {{"local.exe", {false, false, std::nullopt}}, {"server.exe", {}}},
                                             {{"server.exe", 1, 2}}, {}, gate());
  });
  EXPECT_TRUE(same.committed);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(run([&] { return cache.app_settings_revision(); }), again + 1);
}

TEST_F(Cache, LogoutResetsEverything) {
  prefs({"a"}, 6);
  run([&] { return cache.cache_local_room_interactions(default_user_preferences(), gate()); });
  EXPECT_TRUE(cache.room_interactions_changed());
  gate().run_if_current([&] { cache.cache_app_groups({{"g", "G", "a", {"a", "b"}}}); });
  run([&] { return cache.cache_app_setting("a", {{"a", 1, std::nullopt}}, {}, gate()); });
  const std::uint64_t wl = cache.whitelist_revision();
  const std::uint64_t revision = run([&] { return cache.app_settings_revision(); });
  run([&]() -> Awaitable<void> {
    co_await cache.reset_preferences_and_app_settings();
    co_await cache.reset_hidden_intervals();
  });
  EXPECT_EQ(run([&] { return cache.cached_user_preferences(); }), default_user_preferences());
  EXPECT_TRUE(cache.app_groups()->groups.empty());
  EXPECT_GT(cache.whitelist_revision(), wl);
  EXPECT_FALSE(cache.room_interactions_changed());
  EXPECT_FALSE(run([&] { return cache.app_settings_cache_loaded(); }));
  EXPECT_TRUE(run([&] { return cache.cached_hidden_intervals(); }).empty());
  EXPECT_TRUE(run([&] { return cache.cached_app_settings_map(); }).empty());
  EXPECT_GT(run([&] { return cache.app_settings_revision(); }), revision);
}

TEST_F(Cache, HiddenIntervalsExpandOverGroups) {
  run([&] { return cache.publish_hidden_intervals({{"p.exe", 1000, 2000}, {"o.exe", 5, std::nullopt}}, gate()); });
  EXPECT_FALSE(run([&] { return cache.app_settings_cache_loaded(); })) << "the settings stay unloaded";
  gate().run_if_current([&] { cache.cache_app_groups({{"g", "G", "p.exe", {"p.exe", "q.exe"}}}); });
  const HiddenIntervals hidden = run([&] { return cache.cached_hidden_intervals_by_group(); });
  EXPECT_EQ(hidden.at("q.exe"), (HiddenRanges{{1000, 2000}}));
  EXPECT_TRUE(is_hidden_at(hidden, "o.exe", 0));
  EXPECT_FALSE(is_hidden_at(hidden, "p.exe", 2000));
}

}  // namespace
}  // namespace sorvane::user

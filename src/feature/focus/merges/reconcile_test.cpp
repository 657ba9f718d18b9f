#include "feature/focus/merges/reconcile.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "feature/focus/db/testing.hpp"
#include "feature/focus/merges/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus::merges {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using testing::FakeGroups;

class MergePass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.open());
    groups = std::make_shared<FakeGroups>();
    commands::FocusCommandContext c{f.pool(), "u", "aaaaaaaa-0000-4000-8000-000000000001", 0, {}, f.clock(), nullptr};
    c.records_changed = [this] { ++changes; };
    slot = std::make_shared<commands::FixedContextSource>(std::make_shared<const commands::FocusCommandContext>(c));
  }
  void fold() { async::run_test(f.runtime(), fold_v1_imported_apps(slot, groups)); }
  std::expected<bool, std::string> pass() {
    return async::run_test(f.runtime(), reconcile_app_merges(f.pool(), *groups, f.clock()));
  }
  // An application with a display name and one recorded span.
  void app(const std::string& bundle, const std::string& name, bool used = true) {
    static int n = 0;
    if (used) {
      f.add_usage("01900000-0000-7000-8000-0000000001" + std::to_string(10 + n++), "aaaaaaaa-0000-4000-8000-000000000001",
                  bundle, "2023-11-01T01:00:00.000Z", "2023-11-01T01:10:00.000Z");
    } else {
      f.run("INSERT INTO app_meta (bundle_id, display_name, created_at) VALUES (?1, ?2, '2023-11-01T00:00:00.000Z')",
            bundle, name);
    }
    f.run("UPDATE app_meta SET display_name = ?2 WHERE bundle_id = ?1", bundle, name);
  }
  std::vector<std::string> handled() {
    return f.all<std::string>("SELECT source_bundle_id FROM app_identity_merges ORDER BY 1");
  }

  FocusDbFixture f;
  std::shared_ptr<FakeGroups> groups;
  std::shared_ptr<commands::FixedContextSource> slot;
  int changes = 0;
};

TEST_F(MergePass, NothingToDoWritesNothingAndTellsNobody) {
  logging::LogCapture capture;
  fold();
  EXPECT_EQ(groups->saves, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(capture.contains("folded V1-imported apps"));
  EXPECT_FALSE(capture.contains("app merge reconcile failed"));
}

TEST_F(MergePass, SanitisingTheStoredGroupsIsAChange) {
  groups->stored = {{"g0", "Editor", "ed.exe", {"ED.exe"}}};
  logging::LogCapture capture;
  fold();
  EXPECT_EQ(groups->saves, 1);
  EXPECT_EQ(groups->unlocked_saves, 0);
  ASSERT_EQ(groups->published.size(), 1u);
  EXPECT_EQ(groups->published[0][0].member_bundle_ids, std::vector<std::string>{"ed.exe"});
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(capture.contains("folded V1-imported apps into app groups"));
  EXPECT_EQ(pass(), false);
}

TEST_F(MergePass, PlaceholdersFoldOnlyIntoOneRealApplicationOfTheirName) {
  app("photoshop.exe", "Photoshop");
  app("a.exe", "Editor");
  app("b.exe", "editor");
  app("migrated|ps", "  PHOTOSHOP \t");  // case and white space ignored
  app("migrated|ed", "Editor");          // two real applications
  app("migrated|none", "Nothing");       // none
  app("MIGRATED|ps2", "Photoshop");      // not the exact prefix
  app("migrated|unused", "Photoshop", false);  // never recorded
  ASSERT_EQ(pass(), true);
  EXPECT_EQ(groups->applied, (std::vector<MergeTriple>{{"migrated|ps", "photoshop.exe", "Photoshop"}}));
  EXPECT_EQ(groups->stored,
            (std::vector<AppIdentityGroup>{{"g0", "Photoshop", "photoshop.exe", {"photoshop.exe", "migrated|ps"}}}));
  EXPECT_EQ(handled(), std::vector<std::string>{"migrated|ps"});
  EXPECT_EQ(groups->unlocked_saves, 0);
  // Handled once; the unmatched are tried again but still find nothing.
  groups->applied.clear();
  EXPECT_EQ(pass(), false);
  EXPECT_TRUE(groups->applied.empty());
}

TEST_F(MergePass, ActiveMergesAreDissolvedIntoTheGroups) {
  app("real.exe", "  ");  // a blank name: the triple carries the bundle id
  app("migrated|old", "Old tool", false);
  f.add_usage("01900000-0000-7000-8000-000000000201", "aaaaaaaa-0000-4000-8000-000000000001", "real.exe",
              "2023-11-02T01:00:00.000Z", "2023-11-02T01:10:00.000Z");
  f.add_usage("01900000-0000-7000-8000-000000000202", "aaaaaaaa-0000-4000-8000-000000000001", "other.exe",
              "2023-11-02T02:00:00.000Z", "2023-11-02T02:10:00.000Z");
  f.run("INSERT INTO focus_screenshot_index (taken_at_ms, bundle_id, device_id) VALUES (1000, 'real.exe', 'd')");
  f.exec("INSERT INTO app_identity_merges VALUES ('migrated|old', 'real.exe', 'manual', '2023-01-01T00:00:00.000Z')");
  f.exec("INSERT INTO app_identity_merge_rows VALUES ('usage', '01900000-0000-7000-8000-000000000201', 'migrated|old'),"
         "('usage', '01900000-0000-7000-8000-000000000202', 'migrated|old'), ('screenshot', '1000', 'migrated|old')");
  auto first = pass();
  ASSERT_EQ(first, true) << (first ? "" : first.error());
  EXPECT_EQ(groups->applied, (std::vector<MergeTriple>{{"migrated|old", "real.exe", "real.exe"}}));
  EXPECT_EQ(f.one<std::string>("SELECT bundle_id FROM app_usages WHERE id = '01900000-0000-7000-8000-000000000201'"),
            "migrated|old");
  // A row that no longer holds the merge's target stays where it went.
  EXPECT_EQ(f.one<std::string>("SELECT bundle_id FROM app_usages WHERE id = '01900000-0000-7000-8000-000000000202'"),
            "other.exe");
  EXPECT_EQ(f.one<std::string>("SELECT bundle_id FROM focus_screenshot_index"), "migrated|old");
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_identity_merge_rows"), 0);
  EXPECT_EQ(f.one<std::string>("SELECT origin || ' ' || IFNULL(target_bundle_id, '-') || ' ' || updated_at FROM "
                               "app_identity_merges"),
            "manual - 2023-11-14T22:13:20.000Z");
  EXPECT_EQ(pass(), false);
}

TEST_F(MergePass, AFailureStopsThePassWithItsText) {
  groups->fail_load = true;
  logging::LogCapture capture;
  fold();
  EXPECT_TRUE(capture.contains("app merge reconcile failed"));
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace sorvane::focus::merges

#include "feature/focus/db/profile_queries.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::db {
namespace {

using boost::asio::awaitable;
using testing::FocusDbFixture;
using Row = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;

TEST(LocalProfiles, MergeKeepIconsUnlessThePathChangesAndWriteEachGenerationOnce) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto run = [&](auto a) { return async::run_test(f.runtime(), std::move(a)); };
  auto row = [&](std::string id) {
    return f.all<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>(
                "SELECT exe_path, display_name, icon_data_url FROM app_local_profile WHERE bundle_id = ?1", id)
        .at(0);
  };
  ASSERT_TRUE(run(upsert_app_local_profile(f.pool(), "a.exe", "C:/A/a.exe", std::nullopt, std::nullopt, f.clock())));
  ASSERT_TRUE(run(upsert_app_local_profile(f.pool(), "a.exe", std::nullopt, "Alpha", std::nullopt, f.clock())));
  EXPECT_EQ(run(set_profile_icon_data_url(f.pool(), "a.exe", "data:1", f.clock())).value(), 1);
  EXPECT_EQ(run(set_profile_icon_data_url(f.pool(), "none.exe", "data:1", f.clock())).value(), 0);
  EXPECT_EQ(row("a.exe"), (Row{"C:/A/a.exe", "Alpha", "data:1"}));

  CatalogPersistence state;
  state.generation = 1;
  state.entries = std::make_shared<std::vector<CatalogEntry>>(
      std::vector<CatalogEntry>{{"b.exe", "C:/B/b.exe", "Beta"}, {"a.exe", "c:/a/A.EXE", "Alpha 2"}});
  auto persist = [&] {
    return run([&]() -> awaitable<std::expected<std::vector<std::string>, FocusDbError>> {
      co_return co_await persist_catalog_profiles(f.pool(), state, "user-1", f.clock());
    });
  };
  EXPECT_EQ(persist().value(), (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_EQ(row("a.exe"), (Row{"c:/a/A.EXE", "Alpha 2", "data:1"}));  // same path but for case: icon kept
  EXPECT_EQ(persist().value(), std::vector<std::string>{});          // this generation is written
  state.generation = 2;
  state.entries = std::make_shared<std::vector<CatalogEntry>>(std::vector<CatalogEntry>{{"a.exe", "D:/a.exe", "Alpha"}});
  EXPECT_EQ(persist().value(), std::vector<std::string>{"a.exe"});
  EXPECT_EQ(row("a.exe"), (Row{"D:/a.exe", "Alpha", std::nullopt}));  // a new path drops the icon
}

}  // namespace
}  // namespace sorvane::focus::db

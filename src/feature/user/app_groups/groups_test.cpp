#include "feature/user/app_groups/groups.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace sorvane::user {

void PrintTo(const AppIdentityGroup& g, std::ostream* os) { *os << groups_to_json({g}); }

namespace {

using Strings = std::vector<std::string>;

std::string gid(int n) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
  return buf;
}

AppIdentityGroup group(int n, Strings members, std::string primary = "", std::string name = "G") {
  return {gid(n), std::move(name), std::move(primary), std::move(members)};
}

TEST(SanitizeAppIdentityGroups, DropsWhatBreaksARule) {
  // Ids: canonical, first form wins, nil and junk dropped, trimmed.
  const std::string upper_braced = "{" + std::string("0000000A-0000-4000-8000-00000000000A") + "}";
  auto out = sanitize_app_identity_groups({
      {upper_braced, "First", "", {"a.exe"}},
      {gid(10), "Second", "", {"b.exe"}},
      {"00000000-0000-0000-0000-000000000000", "Nil", "", {"c.exe"}},
      {" " + gid(11) + "\t", "Spaced", "", {"d.exe"}},
      {"not-a-uuid", "Junk", "", {"e.exe"}},
      {gid(12), " \t\x01 ", "", {"f.exe"}},   // no name left: dropped ...
      {gid(12), "Later", "", {"g.exe"}},      // ... and its id stays taken
  });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (AppIdentityGroup{gid(10), "First", "a.exe", {"a.exe"}}));
  EXPECT_EQ(out[1].group_id, gid(11));

  // Names: trimmed, controls out, 64 characters.
  EXPECT_EQ(normalize_app_group_name("  " + std::string(50, 'a') + "\t" + std::string(50, 'b')),
            std::string(50, 'a') + std::string(14, 'b'));
  EXPECT_EQ(normalize_app_group_name(std::string(63, 'x') + " yz"), std::string(63, 'x'));
  EXPECT_EQ(normalize_app_group_name("\xc2\x85" "a\xc2\x9f" "b\xe3\x80\x80"), "ab");

  // Members: one group each, spelling kept, bad ones dropped.
  out = sanitize_app_identity_groups({group(1, {"Code.exe", "", std::string(256, 'm'), "t\tab", "in ner"}),
                                      group(2, {"code.exe", "other.exe"}), group(3, {"CODE.EXE"})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].member_bundle_ids, (Strings{"Code.exe", "in ner"}));
  EXPECT_EQ(out[1].member_bundle_ids, Strings{"other.exe"});
  EXPECT_EQ(out[1].primary_bundle_id, "other.exe");
}

TEST(SanitizeAppIdentityGroups, Limits) {
  AppIdentityGroups many;
  for (int i = 1; i <= 250; ++i) many.push_back(group(i, {"m" + std::to_string(i)}));
  EXPECT_EQ(sanitize_app_identity_groups(many).size(), 200u);

  Strings seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back("x" + std::to_string(i));
  auto out = sanitize_app_identity_groups({group(1, seventy)});
  EXPECT_EQ(out[0].member_bundle_ids.size(), 64u);

  // 1000 members over the list; later members and the groups they leave
  // empty go.
  AppIdentityGroups wide;
  for (int g = 0; g < 17; ++g) {
    Strings members;
    for (int m = 0; m < 64; ++m) members.push_back("g" + std::to_string(g) + "m" + std::to_string(m));
    wide.push_back(group(g + 1, members));
  }
  out = sanitize_app_identity_groups(wide);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out.back().member_bundle_ids.size(), 1000u - 15 * 64);
}

TEST(SanitizeAppIdentityGroups, PrimaryAndStability) {
  EXPECT_EQ(pick_primary_bundle_id(Strings{"x.exe", "code.exe"}, "Code.EXE"), "code.exe");
  EXPECT_EQ(pick_primary_bundle_id(Strings{"x.exe", "y.exe"}, ""), "x.exe");
  EXPECT_EQ(pick_primary_bundle_id(Strings{"migrated|foo", "foo.exe"}, "migrated|foo"), "foo.exe");
  EXPECT_EQ(pick_primary_bundle_id(Strings{"migrated|a", "migrated|b"}, "migrated|b"), "migrated|b");

  const AppIdentityGroups once = sanitize_app_identity_groups({group(1, {"a", "b"}, "B"), group(2, {"c"})});
  EXPECT_EQ(sanitize_app_identity_groups(once), once);
  AppIdentityGroups swapped = once;
  std::swap(swapped[0].member_bundle_ids[0], swapped[0].member_bundle_ids[1]);
  EXPECT_NE(sanitize_app_identity_groups(swapped), once);
}

TEST(AppIdentityGroupsJson, WrittenCompactlyReadWithoutRules) {
  EXPECT_EQ(groups_to_json({}), "[]");
  const AppIdentityGroup g{gid(1), "Éditeur", "a", {"a", "b"}};
  const std::string text = groups_to_json({g});
  EXPECT_EQ(text, R"([{"group_id":")" + gid(1) + R"(","name":"Éditeur","primary_bundle_id":"a","member_bundle_ids":["a","b"]}])");
  EXPECT_EQ(read_groups_json(text).value(), AppIdentityGroups{g});
  EXPECT_EQ(read_groups_json(R"([["x","","z",[]]])").value(), (AppIdentityGroups{{"x", "", "z", {}}}));
  for (std::string_view bad : {"{}", R"([{"group_id":"x","name":"","primary_bundle_id":""}])", "[1]",
                               R"([{"group_id":"x","group_id":"y","name":"","primary_bundle_id":"","member_bundle_ids":[]}])",
                               R"([{"group_id":"x","name":"","primary_bundle_id":"","member_bundle_ids":null}])"}) {
    EXPECT_FALSE(read_groups_json(bad)) << bad;
  }
}

TEST(AppGroupIndex, LookupsExpansionAndWhitelist) {
  const AppGroupIndex index = build_app_group_index(
      {group(1, {"code.exe", "x.exe"}, "code.exe"), group(2, {"a.exe", "b.exe", "c.exe"}, "a.exe"), group(3, {"A.EXE"})});
  EXPECT_EQ(group_index_of_bundle(index, "CODE.EXE"), 0u);
  EXPECT_EQ(group_index_of_bundle(index, "code.exe "), std::nullopt);
  EXPECT_EQ(group_index_of_bundle(index, "a.exe"), 1u);  // the first group wins
  EXPECT_EQ(group_index_of_bundle(build_app_group_index({}), "x"), std::nullopt);
  EXPECT_EQ(canonical_bundle_id(index, "X.exe"), "code.exe");
  EXPECT_EQ(canonical_bundle_id(index, "Lone.Exe"), "Lone.Exe");
  EXPECT_EQ(expand_bundle_ids_by_groups(index, Strings{"b.exe"}), (Strings{"b.exe", "a.exe", "c.exe"}));
  EXPECT_EQ(expand_bundle_ids_by_groups(index, Strings{"B.EXE", "b.exe"}), (Strings{"B.EXE", "b.exe", "a.exe", "c.exe"}));

  EXPECT_TRUE(whitelist_matches_bundle(index, Strings{"a.exe"}, "B.EXE"));
  EXPECT_TRUE(whitelist_matches_bundle(index, Strings{"LONE.exe"}, "lone.EXE"));
  EXPECT_FALSE(whitelist_matches_bundle(index, Strings{"x.exe"}, "b.exe"));
  EXPECT_FALSE(whitelist_matches_bundle(index, Strings{""}, ""));
}

TEST(AppGroupIndex, HiddenIntervalsOfAPrimaryCoverTheGroup) {
  const AppGroupIndex index = build_app_group_index({group(1, {"p.exe", "q.exe"}, "p.exe")});
  auto by_primary = expand_hidden_intervals_over_groups({{"P.exe", 1000, 2000}}, index);
  EXPECT_EQ(by_primary.at("q.exe"), (HiddenRanges{{1000, 2000}}));
  EXPECT_EQ(by_primary.at("p.exe"), (HiddenRanges{{1000, 2000}}));
  auto by_member = expand_hidden_intervals_over_groups({{"q.exe", 1000, 2000}}, index);
  EXPECT_FALSE(by_member.contains("p.exe"));
  auto open = expand_hidden_intervals_over_groups({{"p.exe", 1000, std::nullopt}}, index);
  EXPECT_TRUE(is_hidden_at(open, "q.exe", -1));
}

TEST(ApplyMergesToAppGroups, FoldsMergesInOrder) {
  int next = 100;
  auto ids = [&] { return *ids::Uuid::parse(gid(next++)); };
  AppIdentityGroups groups;
  const AppGroupMerge merges[] = {{"a.exe", "b.exe", "Editor"}, {"c.exe", "b.exe", "x"}};
  EXPECT_TRUE(apply_merges_to_app_groups(groups, merges, ids));
  EXPECT_EQ(groups, (AppIdentityGroups{{gid(100), "Editor", "b.exe", {"b.exe", "a.exe", "c.exe"}}}));

  // A source already grouped, equal ids, a long or tabbed id: nothing.
  AppIdentityGroups before = {group(1, {"p.exe", "q.exe"}, "p.exe", " untidy ")};
  AppIdentityGroups same = before;
  const AppGroupMerge idle[] = {{"P.EXE", "z.exe", "l"},     {"z.exe", "Z.EXE", "l"},
                                {std::string(256, 's'), "t", "l"}, {"s\t", "t", "l"}};
  EXPECT_FALSE(apply_merges_to_app_groups(same, idle, ids));
  EXPECT_EQ(same, before) << "unchanged lists stay unsanitised";

  // Named after the target when the label is blank; a full group takes no more.
  Strings full;
  for (int i = 0; i < 64; ++i) full.push_back("f" + std::to_string(i));
  AppIdentityGroups g2 = {group(1, full, "f0")};
  const AppGroupMerge more[] = {{"new.exe", "f3", "x"}, {"s.exe", "T.exe", " \t "}};
  EXPECT_TRUE(apply_merges_to_app_groups(g2, more, ids));
  ASSERT_EQ(g2.size(), 2u);
  EXPECT_EQ(g2[0].member_bundle_ids.size(), 64u);
  EXPECT_EQ(g2[1].name, "T.exe");

  // The 201st group is dropped again by sanitising, yet the call says true.
  AppIdentityGroups two_hundred;
  for (int i = 1; i <= 200; ++i) two_hundred.push_back(group(i, {"m" + std::to_string(i)}));
  const AppGroupMerge one[] = {{"s", "t", "n"}};
  EXPECT_TRUE(apply_merges_to_app_groups(two_hundred, one, ids));
  EXPECT_EQ(two_hundred.size(), 200u);
}

}  // namespace
}  // namespace sorvane::user

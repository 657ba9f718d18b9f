#include "feature/user/app_groups/ai_grouping.hpp"

#include <gtest/gtest.h>

namespace sorvane::user {

void PrintTo(const AppGroupSuggestion& s, std::ostream* os) { *os << json::encode(s); }

namespace {

using Strings = std::vector<std::string>;
using Apps = std::vector<AppForGrouping>;

Strings ids_of(const AppGroupAiInput& in) {
  Strings out;
  for (const auto& a : in.apps) out.push_back(a.bundle_id);
  return out;
}

TEST(AppGroupAiInput, SelectsOrdersAndNumbers) {
  Apps apps = {{"Code.exe", "Code", 100}, {"code.exe", "dup", 999}, {" ", "blank", 5}, {"never.exe", "N", 0},
               {"neg.exe", "M", -5},       {"grouped.exe", "G", 1},  {"big.exe", "B", 3600}, {"c:\\t\\app.exe", "A", 59}};
  auto in = build_app_group_ai_input(apps, {{"g", "Group", "grouped.exe", {"grouped.exe", "gone.exe"}}});
  EXPECT_EQ(ids_of(in), (Strings{"grouped.exe", "big.exe", "Code.exe", "c:\\t\\app.exe", "never.exe", "neg.exe"}));
  EXPECT_EQ(in.app_numbers.number_of("big.exe"), 2u);
  EXPECT_TRUE(in.has_groups);
  EXPECT_FALSE(all_apps_grouped(in));
  EXPECT_EQ(app_group_ai_input_json(in).value(),
            R"({"groups":[{"group":"g1","name":"Group","apps":[1]}],"apps":[)"
            R"({"app":1,"name":"G","exe":"grouped.exe","used":true,"minutes":0},)"
            R"({"app":2,"name":"B","exe":"big.exe","used":true,"minutes":60},)"
            R"({"app":3,"name":"Code","exe":"Code.exe","used":true,"minutes":1},)"
            R"({"app":4,"name":"A","exe":"app.exe","used":true,"minutes":0},)"
            R"({"app":5,"name":"N","exe":"never.exe","used":false},)"
            R"({"app":6,"name":"M","exe":"neg.exe","used":false}]})");
  EXPECT_EQ(app_group_ai_app_row({"a|b/c.exe", "x", 1}, 1).exe, "c.exe");
  EXPECT_EQ(app_group_ai_app_row({"migrated|a/b", "x", 1}, 1).exe, "migrated|a/b");

  auto only_grouped = build_app_group_ai_input({{"grouped.exe", "G", 5}}, {{"g", "G", "grouped.exe", {"grouped.exe"}}});
  EXPECT_TRUE(all_apps_grouped(only_grouped));
  EXPECT_EQ(app_group_ai_input_json(only_grouped).error(),
            (AppGroupAiError{AppGroupAiError::Kind::invalid_input, "no app outside a group"}));
  EXPECT_EQ(app_group_ai_input_json(build_app_group_ai_input({{"a", "A", 0}}, {})).value().substr(0, 9), R"({"apps":[)");
}

TEST(AppGroupAiInput, LimitsAndBudget) {
  Apps used;
  for (int i = 0; i < 400; ++i) used.push_back({"u" + std::to_string(i), "U", 400 - i / 2});
  for (int i = 0; i < 200; ++i) used.push_back({"n" + std::to_string(i), "N", 0});
  auto in = build_app_group_ai_input(used, {});
  ASSERT_EQ(in.apps.size(), 450u);
  EXPECT_EQ(in.apps[0].bundle_id, "u0");
  EXPECT_EQ(in.apps[1].bundle_id, "u1");  // equal use: listing order
  EXPECT_EQ(in.apps[299].bundle_id, "u299");

  // Rows of wide names exhaust the budget among the used ones: no unused
  // application follows, not even a small one.
  Apps wide;
  for (int i = 0; i < 300; ++i) wide.push_back({"w" + std::to_string(i), std::string(64 * 3, '\xe4') , 10});
  for (auto& a : wide) {
    a.name.clear();
    for (int c = 0; c < 64; ++c) a.name += "\xe4\xb8\x80";
  }
  wide.push_back({"small", "s", 0});
  auto cut = build_app_group_ai_input(wide, {});
  EXPECT_LT(cut.apps.size(), 300u);
  EXPECT_NE(cut.apps.back().bundle_id, "small");
}

AppGroupAiInput four_apps() {
  Strings members;
  for (int i = 0; i < 62; ++i) members.push_back("m" + std::to_string(i));
  members.front() = "a1";
  return build_app_group_ai_input(
      {{"a1", "One", 5}, {"a2", "Two", 50}, {"a3", "Three", 30}, {"a4", "Editor 2024", 0}, {"migrated|x", "X", 20}},
      {{"gid-1", "Existing", "a1", members}, {"gid-2", "Second", "z", {"z"}}});
}

TEST(ParseAppGroupSuggestions, WorkedExample) {
  auto in = four_apps();  // numbers: a1=1 (grouped), a2=2, a3=3, migrated|x=4, a4=5
  EXPECT_EQ(ids_of(in), (Strings{"a1", "a2", "a3", "migrated|x", "a4"}));
  auto s = parse_app_group_suggestions(
      in, R"({"groups":[{"name":"Tool","primary":9,"apps":[2,3,1,3]},{"name":"Other","apps":[3,5]}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(*s, (std::vector<AppGroupSuggestion>{{std::nullopt, "Tool", "a2", {"a2", "a3"}}}));
}

TEST(ParseAppGroupSuggestions, JoinsRenamesAndRepairs) {
  auto in = four_apps();
  struct Case {
    std::string reply;
    std::vector<AppGroupSuggestion> out;
  } cases[] = {
      {R"(```json
{"groups":[{"group":"g01","apps":[2,3,5]}]}
```)", {{"gid-1", "Existing", "a1", {"a2", "a3"}}}},  // 62 members: room for two
      {R"({"groups":[{"group":"G1","apps":[2]},{"group":"g0","apps":[2]},{"group":"g3","apps":[2]},{"group":"g+2","name":"n","apps":[3]}]})",
       {{"gid-2", "Second", "z", {"a3"}}}},  // the first group took 2, though it was dropped
      {R"({"groups":[{"name":"Editor","apps":[5,5]}]})", {{std::nullopt, "Editor", "a4", {"a4"}}}},  // a rename
      {R"({"groups":[{"name":"editor2024","apps":[5]}]})", {}},          // same once squeezed
      {R"({"groups":[{"name":"Editor 20245","apps":[5]}]})", {}},        // not shorter
      {R"({"groups":[{"name":"X","apps":[4]}]})", {}},                   // a placeholder is never renamed
      {R"({"groups":[{"name":"Pair","primary":4,"apps":[4,2]}]})", {{std::nullopt, "Pair", "a2", {"migrated|x", "a2"}}}},
      {R"({"groups":[{"name":" \u0001 ","apps":[2,3]}]})", {}},          // no name left
      {R"({"groups":[["g2","ignored"]]})", {}},                          // a join with nothing to add
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    auto s = parse_app_group_suggestions(in, c.reply);
    ASSERT_TRUE(s) << c.reply << ": " << s.error().message;
    EXPECT_EQ(*s, c.out) << c.reply;
  }
  // Sixty at most.
  std::string many = R"({"groups":[)";
  Apps apps;
  for (int i = 0; i < 130; ++i) apps.push_back({"x" + std::to_string(i), "X", 1});
  auto big = build_app_group_ai_input(apps, {});
  for (int i = 0; i < 65; ++i) {
    many += (i ? "," : "") + std::string(R"({"name":"n","apps":[)") + std::to_string(2 * i + 1) + "," +
            std::to_string(2 * i + 2) + "]}";
  }
  EXPECT_EQ(parse_app_group_suggestions(big, many + "]}").value().size(), 60u);
}

TEST(ParseAppGroupSuggestions, RefusesWhatIsNoReply) {
  auto in = four_apps();
  for (std::string_view bad : {"[]", "nonsense", R"({"groups":null})", R"({"groups":{}})",
                               R"({"groups":[{"apps":[-1]}]})", R"({"groups":[{"apps":[1.5]}]})",
                               R"({"groups":[{"apps":[4294967296]}]})", R"({"groups":[],"groups":[]})",
                               R"({"groups":[{"name":1}]})", R"({"groups":[7]})"}) {
    auto s = parse_app_group_suggestions(in, bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().kind, AppGroupAiError::Kind::invalid_output) << bad;
  }
  EXPECT_EQ(parse_app_group_suggestions(in, "[]").error().message, "not a JSON object");
}

}  // namespace
}  // namespace sorvane::user

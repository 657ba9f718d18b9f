#include "feature/user/app_groups/matching.hpp"

#include <gtest/gtest.h>

#include "kernel/json/codec.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/match_text.hpp"

namespace sorvane::user {
namespace {

// What the activity tags' compilation puts into a resolver, enough to fill
// one from rules.
std::shared_ptr<ActivityTagResolver> resolver_of(std::vector<CompiledTagRule> rules) {
  auto r = std::make_shared<ActivityTagResolver>();
  std::vector<std::string> patterns;
  for (CompiledTagRule& rule : rules) {
    if (rule.subject == RuleSubject::app) {
      rule.value = text::ascii_lowercase(rule.value);
      if (rule.value.starts_with("migrated|")) r->has_migrated_refs = true;
      if (rule.op == RuleOperator::exact) r->app_rules[rule.value].push_back(rule);
      continue;
    }
    rule.value = text::normalize_match_text(rule.value);
    if (rule.app_scope_bundle_id && rule.app_scope_bundle_id->starts_with("migrated|")) r->has_migrated_refs = true;
    if (rule.subject == RuleSubject::app_name) {
      r->app_name_rules.push_back(rule);
    } else if (rule.op == RuleOperator::exact) {
      r->title_rules[rule.value].push_back(rule);
    } else {
      auto at = std::find(patterns.begin(), patterns.end(), rule.value);
      if (at == patterns.end()) {
        patterns.push_back(rule.value);
        r->title_pattern_rules.emplace_back();
        at = patterns.end() - 1;
      }
      r->title_pattern_rules[static_cast<std::size_t>(at - patterns.begin())].push_back(rule);
    }
  }
  if (!patterns.empty()) r->title_patterns.emplace(patterns);
  return r;
}

CompiledTagRule rule(std::string id, std::string tag, RuleSubject subject, RuleOperator op, std::string value,
                     std::int32_t priority = 100, std::int64_t tag_order = 0, std::int64_t rule_order = 0,
                     std::optional<std::string> scope = std::nullopt) {
  CompiledTagRule r;
  r.id = std::move(id);
  r.tag_id = tag;
  r.tag_name = "name-" + tag;
  r.color_hex = "#112233";
  r.icon_id = "icon";
  r.value = std::move(value);
  r.app_scope_bundle_id = std::move(scope);
  r.tag_order_key = tag_order;
  r.rule_order_key = rule_order;
  r.priority = priority;
  r.op = op;
  r.subject = subject;
  return r;
}

std::string winner(const ActivityTagResolver& r, std::string bundle, std::optional<std::string> title = std::nullopt,
                   std::optional<std::string> name = std::nullopt) {
  auto m = resolve_tag_match(r, bundle, title, name);
  return m ? m->matched_rule_id : "none";
}

using S = RuleSubject;
using O = RuleOperator;

TEST(ResolveTagMatch, PrecedenceOfCandidates) {
  auto r = resolver_of({rule("r1", "t5", S::app, O::exact, "code.exe", 100, 5), rule("r2", "t3", S::app, O::exact, "Code.exe", 100, 3),
                        rule("r3", "t9", S::app, O::exact, "hot.exe", 200, 9), rule("r4", "t1", S::app, O::exact, "hot.exe", 100, 1),
                        rule("b", "t1", S::app, O::exact, "tie.exe", 0, 1, 2), rule("a", "t1", S::app, O::exact, "tie.exe", 0, 1, 2),
                        rule("z", "t1", S::app, O::exact, "tie.exe", 0, 1, 1),
                        rule("never", "t1", S::app, O::contains, "code")});
  EXPECT_EQ(winner(*r, "Code.exe \t"), "r2");
  EXPECT_EQ(winner(*r, "hot.exe"), "r3");
  EXPECT_EQ(winner(*r, "tie.exe"), "z");
  EXPECT_EQ(winner(*r, "codex.exe"), "none");  // "contains" app rules never match
  EXPECT_EQ(json::encode(*resolve_tag_match(*r, "code.exe", std::nullopt, std::nullopt)),
            R"({"id":"t3","name":"name-t3","color_hex":"#112233","icon_id":"icon","matched_rule_id":"r2"})");
}

TEST(ResolveTagMatch, TitlesNamesScopesAndPlaceholders) {
  auto r = resolver_of({rule("report", "t2", S::window_title, O::contains, "report", 100, 2),
                        rule("docx", "t1", S::window_title, O::contains, "Report.DOCX", 100, 1),
                        rule("scoped", "t0", S::window_title, O::exact, "budget", 100, 0, 0, "word.exe"),
                        rule("vsc", "t4", S::app_name, O::exact, "Visual Studio Code", 100, 4),
                        rule("studio", "t6", S::app_name, O::contains, "studio", 100, 6),
                        rule("old", "t7", S::app, O::exact, "migrated|editor", 100, 7)});
  EXPECT_EQ(winner(*r, "w.exe", "Editor - ＲＥＰＯＲＴ.docx"), "docx");  // by order, not by length or find order
  EXPECT_EQ(winner(*r, "excel.exe", "Budget"), "none");
  EXPECT_EQ(winner(*r, "word.exe", " budget "), "scoped");
  EXPECT_EQ(winner(*r, "w.exe", std::nullopt), "none");
  EXPECT_EQ(winner(*r, "code.exe", std::nullopt, "Visual Studio Code"), "vsc");
  EXPECT_EQ(winner(*r, "code.exe", std::nullopt, "Android Studio"), "studio");
  EXPECT_EQ(winner(*r, "ed.exe", std::nullopt, "Editor"), "old");

  // Without a placeholder rule no placeholder key is made.
  auto plain = resolver_of({rule("x", "t", S::window_title, O::exact, "t", 100, 0, 0, "migrated|editor2")});
  EXPECT_TRUE(plain->has_migrated_refs);
  EXPECT_EQ(winner(*plain, "ed.exe", "t", "Editor2"), "x");
  auto none = resolver_of({rule("y", "t", S::window_title, O::exact, "t", 100, 0, 0, "ed2.exe")});
  EXPECT_EQ(winner(*none, "ed.exe", "t", "Editor2"), "none");
}

TEST(ClassifyUsage, FallsBackToTheGroupsPrimaryUncached) {
  auto r = resolver_of({rule("p", "t", S::app, O::exact, "primary.exe")});
  const AppGroupIndex groups = build_app_group_index({{"g", "G", "primary.exe", {"primary.exe", "member.exe"}}});
  EXPECT_EQ(classify_usage_with_groups(*r, std::string("k1"), "member.exe", groups, std::nullopt, {})->matched_rule_id, "p");
  EXPECT_EQ(classify_usage_with_groups(*r, std::nullopt, "primary2.exe", groups, std::nullopt, {}), std::nullopt);
  // The direct miss is cached as absent, the fallback is not.
  EXPECT_TRUE(r->match_cache.entries.at("k1") == std::nullopt);
  EXPECT_EQ(display_name_for_bundle({{"a.exe", "App"}}, "A.exe"), "A.exe");
}

TEST(ResolveTagMatchCached, KeysRecencyAndBound) {
  auto r = resolver_of({rule("a", "t", S::app, O::exact, "a.exe")});
  EXPECT_EQ(resolve_tag_match_cached(*r, std::string("k"), "a.exe", std::nullopt, std::nullopt)->matched_rule_id, "a");
  // The key alone decides: another application under it gets the stored result.
  EXPECT_EQ(resolve_tag_match_cached(*r, std::string("k"), "b.exe", std::nullopt, std::nullopt)->matched_rule_id, "a");
  for (int i = 0; i < static_cast<int>(kMatchCacheEntries); ++i) {
    resolve_tag_match_cached(*r, "n" + std::to_string(i), "b.exe", std::nullopt, std::nullopt);
    if (i == 10) resolve_tag_match_cached(*r, std::string("k"), "b.exe", std::nullopt, std::nullopt);  // touched
  }
  EXPECT_EQ(r->match_cache.entries.size(), kMatchCacheEntries);
  EXPECT_TRUE(r->match_cache.entries.contains("k"));
  EXPECT_FALSE(r->match_cache.entries.contains("n0"));
  EXPECT_EQ(r->match_cache.recency.size(), kMatchCacheEntries);

  // With name rules the display name joins the key.
  auto named = resolver_of({rule("n", "t", S::app_name, O::contains, "app")});
  resolve_tag_match_cached(*named, std::string("k"), "x", std::nullopt, std::string("App"));
  resolve_tag_match_cached(*named, std::string("k"), "x", std::nullopt, std::string("Other"));
  EXPECT_EQ(named->match_cache.entries.size(), 2u);
  EXPECT_TRUE(named->match_cache.entries.contains("k\x1f" "App"));
}

}  // namespace
}  // namespace sorvane::user

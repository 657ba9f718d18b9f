#include "kernel/text/ai_json.hpp"

#include <gtest/gtest.h>

#include "kernel/json/text.hpp"

namespace sorvane::text {
namespace {

TEST(AiJsonObject, FencedOrBareObjects) {
  for (std::string_view reply : {R"({"groups":[]})", " \n```json\n{\"groups\":[]}\n```\n", "```{\"groups\":[]}```",
                                 "\xe3\x80\x80{\"groups\":[]}\xc2\xa0"}) {
    auto v = parse_ai_json_object(reply);
    ASSERT_TRUE(v) << reply << ": " << v.error();
    EXPECT_EQ(json::to_text(*v), R"({"groups":[]})");
  }
  EXPECT_EQ(parse_ai_json_object("[1]").error(), "not a JSON object");
  EXPECT_EQ(parse_ai_json_object("```json\n[]\n```").error(), "not a JSON object");
  EXPECT_TRUE(parse_ai_json_object("```").error().starts_with("not JSON: "));
  EXPECT_TRUE(parse_ai_json_object("Sure! {\"groups\":[]}").error().starts_with("not JSON: "));
  // An opening fence without a closing one is not taken off.
  EXPECT_TRUE(parse_ai_json_object("```json\n{}").error().starts_with("not JSON: "));
  EXPECT_EQ(ai_json_object_text("```json\n {\"a\":1,\"a\":2} \n```").value(), R"({"a":1,"a":2})");
}

}  // namespace
}  // namespace sorvane::text

#include "sorvane_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane::e2e {
namespace {

// The focus tracker's commands through the binary, with nobody signed in.
TEST(FocusTrackerCommands, AnswerThroughTheBinary) {
  const std::string long_id(513, 'a');
  const std::string input =
      R"({"id":1,"window":"main","cmd":"focus_app_groups_ai_cancel","args":{}})" "\n"
      R"({"id":2,"window":"main","cmd":"focus_app_groups_ai_suggest","args":{"restart":true}})" "\n"
      R"({"id":3,"window":"main","cmd":"focus_clear_app_window_titles","args":{"bundleId":"   "}})" "\n"
      R"({"id":4,"window":"main","cmd":"focus_clear_app_window_titles","args":{"bundleId":")" + long_id + R"("}})" "\n"
      R"({"id":5,"window":"main","cmd":"focus_clear_app_window_titles","args":{"bundleId":" editor-alpha "}})" "\n"
      R"({"id":6,"window":"main","cmd":"focus_clear_app_window_titles","args":{}})" "\n";
  Outcome run = run_sorvane(input);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> lines = run.lines;
  std::sort(lines.begin(), lines.end());
  const std::string not_ready = R"({"code":"not_ready",)";
  const std::string invalid = R"({"code":"invalid_argument","message":"bundle_id 需为 1–512 个 UTF-8 字节"})";
  ASSERT_EQ(lines.size(), 6u) << lines_of(run.lines);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":false})");
  EXPECT_TRUE(lines[1].starts_with(R"({"id":2,"err":)" + not_ready)) << lines[1];
  EXPECT_EQ(lines[2], R"({"id":3,"err":)" + invalid + "}");
  EXPECT_EQ(lines[3], R"({"id":4,"err":)" + invalid + "}");
  EXPECT_TRUE(lines[4].starts_with(R"({"id":5,"err":)" + not_ready)) << lines[4];
  EXPECT_TRUE(lines[5].starts_with(R"({"id":6,"err":"invalid args `bundleId`)")) << lines[5];
}

}  // namespace
}  // namespace sorvane::e2e

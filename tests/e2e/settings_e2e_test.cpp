// The settings-file commands through the `sorvane` binary while nobody is
// signed in: the start answers null, the reveal is not ready, and no file
// is written.

#include "sorvane_process.hpp"

#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::e2e {
namespace {

TEST(SettingsFile, SignedOutCommandsThroughTheBinary) {
  fs::testing::TempDir home;
  const std::string user = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  Outcome run = run_sorvane(
      R"({"id":1,"window":"main","cmd":"settings_file_start","args":{"expectedUserId":")" + user + "\"}}\n" +
          R"({"id":2,"window":"main","cmd":"settings_file_reveal","args":{"expectedUserId":")" + user + "\"}}\n" +
          R"({"id":3,"window":"main","cmd":"settings_file_start","args":{}})" + "\n",
      home.path());
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> lines = run.lines;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":1,"ok":null})",
                       R"({"id":2,"err":{"code":"not_ready","message":"settings_file feature 未就绪（未登录或 Context 未注入）","reason":null}})",
                       R"({"id":3,"err":"invalid args `expectedUserId` for command `settings_file_start`: command settings_file_start missing required key expectedUserId"})"}));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("settings") || name == "users" || name == "config.toml") << entry.path();
  }
}

}  // namespace
}  // namespace sorvane::e2e

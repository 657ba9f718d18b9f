// The key commands through the `sorvane` binary while nobody is signed in.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

TEST(EncryptionSignedOut, BothCommandsSayWhy) {
  Outcome run = run_sorvane(R"({"id":1,"window":"main","cmd":"encrypted_sync_status","args":{}})"
                            "\n"
                            R"({"id":2,"window":"main","cmd":"rotate_my_dek","args":{"password":"hunter2"}})"
                            "\n"
                            R"({"id":3,"window":"main","cmd":"rotate_my_dek","args":{}})"
                            "\n");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0);
  // Task commands answer in the order they finish.
  std::sort(run.lines.begin(), run.lines.end());
  EXPECT_EQ(
      lines_of(run.lines),
      lines_of({
          R"({"id":1,"err":"未登录或 KeyManager 未初始化"})",
          R"({"id":2,"err":"未登录（取 access token 失败）: 未登录"})",
          R"({"id":3,"err":"invalid args `password` for command `rotate_my_dek`: command rotate_my_dek missing required key password"})",
      }));
}

}  // namespace
}  // namespace sorvane::e2e

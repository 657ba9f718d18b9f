#include "platform/reveal/reveal.hpp"

#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sys/stat.h>

namespace sorvane::platform::reveal {
namespace {

struct RecordingLauncher final : Launcher {
  std::vector<LaunchRequest> requests;
  std::expected<void, std::error_code> launch(const LaunchRequest& request) override {
    requests.push_back(request);
    return {};
  }
};

TEST(Reveal, OpensTheFolderWithoutTheWebViewVariables) {
  ::setenv("WEBVIEW2_USER_DATA_FOLDER", "/x", 1);
  ::setenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/y", 1);
  ::setenv("SORVANE_REVEAL_MARK", "kept", 1);
  RecordingLauncher launcher;
  RevealEnv env{.find_opener = [] { return std::filesystem::path("/usr/bin/xdg-open"); }, .environment = {}};
  ASSERT_TRUE(reveal_in_file_manager("/data/my user/settings.toml", launcher, env).has_value());
  ASSERT_EQ(launcher.requests.size(), 1u);
  const LaunchRequest& r = launcher.requests[0];
  EXPECT_EQ(r.program, "/usr/bin/xdg-open");
  EXPECT_EQ(r.args, (std::vector<std::string>{"/data/my user"}));
  auto has = [&](std::string_view prefix) {
    return std::any_of(r.environment.begin(), r.environment.end(), [&](const auto& e) { return e.starts_with(prefix); });
  };
  EXPECT_FALSE(has("WEBVIEW2_USER_DATA_FOLDER="));
  EXPECT_FALSE(has("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="));
  EXPECT_TRUE(has("SORVANE_REVEAL_MARK=kept"));
  ::unsetenv("WEBVIEW2_USER_DATA_FOLDER");
  ::unsetenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
}

TEST(Reveal, NoOpenerAndAFailedStart) {
  RecordingLauncher launcher;
  auto none = reveal_in_file_manager("/a/b", launcher, {.find_opener = [] { return std::nullopt; }, .environment = {}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, RevealError::Kind::no_file_manager);
  EXPECT_TRUE(launcher.requests.empty());

  ProcessLauncher real;
  auto failed = reveal_in_file_manager(
      "/a/b", real, {.find_opener = [] { return std::filesystem::path("/nonexistent/opener"); }, .environment = {}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RevealError::Kind::start_failed);
}

TEST(Reveal, FindsOnlyExecutableFiles) {
  fs::testing::TempDir dir;
  std::filesystem::create_directories(dir / "a" / "xdg-open");
  fs::testing::write_file(dir / "b" / "xdg-open", "");
  fs::testing::write_file(dir / "c" / "xdg-open", "#!/bin/true\n");
  ::chmod((dir / "c" / "xdg-open").c_str(), 0755);
  const std::string list = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string();
  EXPECT_EQ(find_program("xdg-open", list), dir / "c" / "xdg-open");
  EXPECT_EQ(find_program("xdg-open", (dir / "a").string()), std::nullopt);
}

// The real launcher passes the arguments as they are, without a shell, with
// the environment it is given and output going nowhere.
TEST(Reveal, ProcessLauncherRunsTheArgumentVector) {
  fs::testing::TempDir dir;
  std::promise<int> exited;
  ProcessLauncher launcher([&](int status) { exited.set_value(status); });
  const std::string target = (dir / "env of; child").string();
  ASSERT_TRUE(launcher.launch({"/bin/cp", {"/proc/self/environ", target}, {"ONLY=this"}}).has_value());
  const int status = exited.get_future().get();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string env = fs::testing::read_file(target);
  EXPECT_EQ(env, std::string("ONLY=this") + '\0');
}

}  // namespace
}  // namespace sorvane::platform::reveal

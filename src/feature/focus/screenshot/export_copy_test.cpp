#include "feature/focus/screenshot/export_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace sorvane::focus {
namespace {

namespace fs = std::filesystem;

class ScreenshotExport : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/focus-export-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    ::chmod(root_.c_str(), 0700);
    fs::remove_all(root_);
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t entries() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), {})); }
  fs::path root_;
};

CommandError invalid(std::string_view m) { return cmd_error_invalid_argument(m); }

TEST_F(ScreenshotExport, SuggestedNames) {
  EXPECT_EQ(*check_default_screenshot_name("Shot.JPG"), "Shot.JPG");
  EXPECT_EQ(*check_default_screenshot_name("  shot.jpeg\t"), "shot.jpeg");
  EXPECT_EQ(check_default_screenshot_name("shot.png").error(), invalid("默认截图文件名必须使用 .jpg 或 .jpeg 扩展名"));
  EXPECT_EQ(check_default_screenshot_name("   ").error(), invalid("默认截图文件名不得为空"));
  const CommandError bad = invalid("默认截图文件名非法");
  std::string long_name(177, 'a');
  EXPECT_TRUE(check_default_screenshot_name(long_name + ".jpg").error() == bad);
  EXPECT_TRUE(check_default_screenshot_name(std::string(172, 'a') + "截图.jpg"));
  for (std::string_view n : {"a/b.jpg", "a:b.jpg", "a\x01.jpg", "a\xc2\x85.jpg", "shot.jpg.", "a|b.jpg"}) {
    EXPECT_EQ(check_default_screenshot_name(n).error(), bad) << n;
  }
}

TEST_F(ScreenshotExport, SavePathsAndTargets) {
  EXPECT_EQ(check_save_path("shots/a.jpg").error(), invalid("保存路径必须是绝对路径"));
  EXPECT_EQ(check_save_path("/").error(), invalid("保存路径必须指向文件"));
  EXPECT_EQ(check_save_path("/tmp/..").error(), invalid("保存路径必须指向文件"));
  EXPECT_EQ(check_save_path(std::string("/tmp/a\0b.jpg", 12)).error(), invalid("保存路径包含非法空字符"));
  EXPECT_TRUE(check_save_path("/tmp/a.jpg"));

  EXPECT_EQ(**dialog_path(std::string("file:///tmp/a%20b.jpg")), fs::path("/tmp/a b.jpg"));
  EXPECT_EQ(*dialog_path(std::nullopt), std::nullopt);
  EXPECT_EQ(dialog_path(std::string("https://x/a.jpg")).error().code, "dialog_error");

  fs::create_directory(root_ / "dir");
  std::ofstream(root_ / "file.jpg") << "x";
  fs::create_symlink(root_ / "file.jpg", root_ / "link.jpg");
  EXPECT_TRUE(check_save_target(root_ / "missing.jpg"));
  EXPECT_TRUE(check_save_target(root_ / "file.jpg"));
  EXPECT_EQ(check_save_target(root_ / "dir").error(), invalid("保存目标必须是普通文件"));
  EXPECT_EQ(check_save_target(root_ / "link.jpg").error(), invalid("保存目标不得是符号链接"));
}

TEST_F(ScreenshotExport, CopyReplacesTheTargetWholeAndLeavesNothingBehind) {
  const std::vector<std::uint8_t> bytes{'j', 'p', 'g'};
  std::ofstream(root_ / "old.jpg") << "previous";
  ASSERT_TRUE(write_screenshot_copy(root_ / "old.jpg", bytes));
  EXPECT_EQ(read(root_ / "old.jpg"), "jpg");
  ASSERT_TRUE(write_screenshot_copy(root_ / "new.jpg", bytes));
  EXPECT_EQ(entries(), 2u);

  // A folder reached through a link is refused, not followed.
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "alias");
  auto through_link = write_screenshot_copy(root_ / "alias" / "a.jpg", bytes);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().code, "screenshot_error");
  EXPECT_TRUE(fs::is_empty(root_ / "real"));
}

TEST_F(ScreenshotExport, SixteenTakenNamesEndTheAttempts) {
  const ids::Uuid fixed = *ids::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  std::ofstream(root_ / (".sorvane-screenshot-" + fixed.to_string() + ".tmp")) << "";
  int calls = 0;
  auto r = write_screenshot_copy(root_ / "a.jpg", std::vector<std::uint8_t>{1}, [&] {
    ++calls;
    return fixed;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{"screenshot_error", "无法分配唯一的截图临时文件"}));
  EXPECT_EQ(calls, 16);
  EXPECT_FALSE(fs::exists(root_ / "a.jpg"));
}

}  // namespace
}  // namespace sorvane::focus

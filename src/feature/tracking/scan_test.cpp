#include "feature/tracking/scan.hpp"

#include <gtest/gtest.h>

#include "kernel/fs/testing.hpp"
#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using sorvane::fs::testing::TempDir;
using sorvane::fs::testing::write_file;
using K = ScreenshotEntryKind;

using testing::kDevice;
using testing::kUser;

struct Root {
  TempDir dir, outside;
  ManagedRoot root;
  Root() {
    root = *prepare_default_screenshot_root(dir.path(), kUser, kDevice, default_screenshot_root(dir.path(), kUser));
  }
  void put(const fs::path& relative, std::string_view bytes = "x") {
    fs::create_directories((root.path / relative).parent_path());
    write_file(root.path / relative, bytes);
  }
  bool has(const fs::path& relative) const { return fs::symlink_status(root.path / relative).type() != fs::file_type::not_found; }
};

std::vector<std::pair<std::string, K>> listed(const std::vector<ScreenshotScanEntry>& entries) {
  std::vector<std::pair<std::string, K>> out;
  for (const auto& e : entries) out.emplace_back(e.relative_path.string(), e.kind);
  return out;
}

TEST(Scan, SortsScreenshotsFromEverythingElse) {
  Root r;
  EXPECT_TRUE(r.has(kMarkerName));
  auto empty = scan_screenshot_root(r.root);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty() && empty->unknown_entries.empty() && empty->total_bytes == 0);

  r.put("2024-03-02/1709323200000.jpg", "abcd");
  r.put("2024-03-02/1709323200000.thumb.jpg", "ab");
  r.put("2024-03-01/1709323100000.jpg", "abc");
  r.put("2024-03-01/01709323100000.jpg");
  r.put("2024-03-01/notes.txt");
  fs::create_directories(r.root.path / "2024-03-01" / "sub");
  r.put("1709323200000.jpg");
  fs::create_directories(r.root.path / "2024-02-30");
  r.put("2024-02-30/1709323200000.jpg");
  fs::create_directory_symlink(r.outside.path(), r.root.path / "2024-03-03");
  auto scan = scan_screenshot_root(r.root);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(listed(scan->files), (std::vector<std::pair<std::string, K>>{
                                     {"2024-03-01/1709323100000.jpg", K::image},
                                     {"2024-03-02/1709323200000.jpg", K::image},
                                     {"2024-03-02/1709323200000.thumb.jpg", K::thumbnail}}));
  EXPECT_EQ(scan->total_bytes, 9u);
  EXPECT_EQ(listed(scan->unknown_entries), (std::vector<std::pair<std::string, K>>{
                                               {"1709323200000.jpg", K::other_file},
                                               {"2024-02-30", K::directory},
                                               {"2024-03-01/01709323100000.jpg", K::other_file},
                                               {"2024-03-01/notes.txt", K::other_file},
                                               {"2024-03-01/sub", K::directory},
                                               {"2024-03-03", K::link}}));
  EXPECT_TRUE(scan_entries_equal(scan->files, scan_screenshot_root(r.root)->files));
}

TEST(Scan, DeletionRemovesOnlyPlannedFilesInOrderAndEmptiedFolders) {
  Root r;
  r.put("2024-03-02/1709323200000.jpg");
  r.put("2024-03-02/1709323200000.thumb.jpg");
  r.put("2024-03-01/1709323100000.jpg", "abc");
  r.put("2024-03-01/notes.txt");
  r.put("1709323200000.jpg");
  auto scan = scan_screenshot_root(r.root);
  ASSERT_TRUE(scan);
  auto deleted = delete_planned_screenshots(r.root, *scan);
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(deleted->deleted_files, 3u);
  EXPECT_EQ(deleted->freed_bytes, 5u);
  EXPECT_FALSE(r.has("2024-03-02"));
  EXPECT_TRUE(r.has("2024-03-01/notes.txt"));
  EXPECT_FALSE(r.has("2024-03-01/1709323100000.jpg"));
  EXPECT_TRUE(r.has("1709323200000.jpg"));
  EXPECT_TRUE(r.has(kMarkerName));
}

TEST(Scan, APlanThatNoLongerFitsDeletesNothing) {
  struct Case {
    std::string name;
    std::function<void(Root&)> change;
    std::string code;
    std::string message;
  } cases[] = {
      {"vanished", [](Root& r) { fs::remove(r.root.path / "2024-03-02/1709323200000.jpg"); }, "storage_error", ""},
      {"grown", [](Root& r) { write_file(r.root.path / "2024-03-02/1709323200000.jpg", "longer"); }, "screenshot_plan_changed",
       "截图文件在确认后发生变化，已停止清理"},
      {"linked",
       [](Root& r) {
         fs::remove(r.root.path / "2024-03-02/1709323200000.jpg");
         fs::create_symlink(r.outside / "f", r.root.path / "2024-03-02/1709323200000.jpg");
       },
       "screenshot_plan_changed", ""},
      {"folder linked",
       [](Root& r) {
         fs::rename(r.root.path / "2024-03-02", r.outside / "moved");
         fs::create_directory_symlink(r.outside / "moved", r.root.path / "2024-03-02");
       },
       "unsafe_screenshot_entry", "截图日期目录被替换为链接或非常规目录，已停止操作"},
  };
  for (const Case& c : cases) {
    Root r;
    r.put("2024-03-01/1709323100000.jpg");
    r.put("2024-03-02/1709323200000.jpg");
    write_file(r.outside / "f", "x");
    auto scan = scan_screenshot_root(r.root);
    ASSERT_TRUE(scan);
    c.change(r);
    auto d = delete_planned_screenshots(r.root, *scan);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().code, c.code) << c.name;
    if (!c.message.empty()) EXPECT_EQ(d.error().message, c.message) << c.name;
    EXPECT_TRUE(r.has("2024-03-01/1709323100000.jpg")) << c.name;
    EXPECT_TRUE(fs::exists(r.outside / "f")) << c.name;
  }
}

TEST(Scan, PlannedPathsAreChecked) {
  Root r;
  r.put("2024-03-01/1709323100000.jpg");
  const auto good = scan_screenshot_root(r.root)->files.at(0);
  struct Case {
    fs::path relative;
    std::string message;
  } cases[] = {{"1709323100000.jpg", "截图清理计划包含非法日期目录，已停止操作"},
               {"../2024-03-01/1709323100000.jpg", "截图清理计划包含非法日期目录，已停止操作"},
               {"2024-03-01", "截图清理计划包含非法文件路径，已停止操作"},
               {"2024-03-01/../x.jpg", "截图清理计划包含非法文件路径，已停止操作"},
               {"2024-03-01/a/1709323100000.jpg", "截图清理计划包含多余路径层级，已停止操作"},
               {"2024-03-01/notes.txt", "截图清理计划包含非法文件名，已停止操作"}};
  for (const Case& c : cases) {
    ScreenshotScanEntry e = good;
    e.relative_path = c.relative;
    auto resolved = resolve_planned_screenshot(r.root, e);
    ASSERT_FALSE(resolved) << c.relative;
    EXPECT_EQ(resolved.error().code, "unsafe_screenshot_entry");
    EXPECT_EQ(resolved.error().message, c.message) << c.relative;
  }
  EXPECT_TRUE(resolve_planned_screenshot(r.root, good));
}

}  // namespace
}  // namespace sorvane::tracking

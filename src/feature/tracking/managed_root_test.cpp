#include "feature/tracking/managed_root.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "kernel/fs/testing.hpp"
#include "feature/tracking/testing.hpp"

namespace sorvane::tracking {
namespace {

namespace fs = std::filesystem;
using sorvane::fs::testing::read_file;
using sorvane::fs::testing::TempDir;
using sorvane::fs::testing::write_file;

using testing::kDevice;
using testing::kUser;
const ids::Uuid kOther = *ids::Uuid::parse("99999999-2222-4333-8444-555555555555");
const std::string kId64(64, 'a');

std::string marker(std::string_view version, const ids::Uuid& device, std::string_view root_id) {
  return "{\"version\":" + std::string(version) + ",\"user_id\":\"" + kUser.to_string() + "\",\"device_id\":\"" +
         device.to_string() + "\",\"root_id\":\"" + std::string(root_id) + "\"}";
}

TEST(RootSentinel, ReadsTheObjectAndArrayFormsAndRefusesDamagedOnes) {
  const std::string u = "\"" + kUser.to_string() + "\"", d = "\"" + kDevice.to_string() + "\"";
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {marker("1", kDevice, kId64), true},
      {"{\"root_id\":\"" + kId64 + "\",\"extra\":[1,{}],\"device_id\":" + d + ",\"user_id\":" + u + ",\"version\":1}",
       true},
      {"[1," + u + "," + d + ",\"" + kId64 + "\"]", true},
      {" " + marker("1", kDevice, kId64) + " \n", true},
      {"{\"version\":1,\"user_id\":" + u + ",\"device_id\":" + d + ",\"root_id\":\"x\",\"root_id\":\"y\"}", false},
      {"{\"version\":1,\"user_id\":" + u + ",\"device_id\":" + d + "}", false},
      {marker("\"1\"", kDevice, kId64), false},
      {marker("4294967296", kDevice, kId64), false},
      {marker("-1", kDevice, kId64), false},
      {"{\"version\":1,\"user_id\":\"not-a-uuid\",\"device_id\":" + d + ",\"root_id\":\"" + kId64 + "\"}", false},
      {marker("1", kDevice, kId64) + "x", false},
      {"[1," + u + "," + d + "]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_root_sentinel(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.text;
    if (!parsed) EXPECT_EQ(parsed.error().code, "storage_error") << c.text;
  }
  auto written = parse_root_sentinel(serialize_root_sentinel({1, kUser, kDevice, kId64}));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->root_id, kId64);
}

TEST(RootSentinel, OwnerNeedsVersionOneBothIdsAndA64ByteId) {
  struct Case {
    RootSentinel s;
    bool owned;
  } cases[] = {{{1, kUser, kDevice, kId64}, true},
               {{2, kUser, kDevice, kId64}, false},
               {{1, kUser, kOther, kId64}, false},
               {{1, kOther, kDevice, kId64}, false},
               {{1, kUser, kDevice, std::string(63, 'a')}, false}};
  for (const Case& c : cases) {
    auto r = check_sentinel_owner(c.s, kUser, kDevice);
    EXPECT_EQ(r.has_value(), c.owned);
    if (!r) EXPECT_EQ(r.error().code, "screenshot_owner_mismatch");
  }
}

TEST(RootSentinel, OnlyAPlainSmallFileIsRead) {
  TempDir dir;
  EXPECT_EQ(read_root_sentinel(dir.path()).error().code, "sentinel_missing");
  fs::create_directory(dir / kMarkerName);
  EXPECT_EQ(read_root_sentinel(dir.path()).error().message, "截图目录所有权标记不是安全的常规文件");
  fs::remove(dir / kMarkerName);
  write_file(dir / "elsewhere.json", marker("1", kDevice, kId64));
  fs::create_symlink(dir / "elsewhere.json", dir / kMarkerName);
  EXPECT_EQ(read_root_sentinel(dir.path()).error().code, "unsafe_screenshot_root");
  fs::remove(dir / kMarkerName);
  // Padding keeps it valid JSON; only its size is wrong.
  write_file(dir / kMarkerName, marker("1", kDevice, kId64) + std::string(kMaxMarkerBytes, ' '));
  EXPECT_EQ(read_root_sentinel(dir.path()).error().code, "storage_error");
  write_file(dir / kMarkerName, marker("1", kDevice, kId64));
  EXPECT_TRUE(read_root_sentinel(dir.path()));
}

TEST(DefaultRoot, CreatesClaimsAndReopensTheSameRoot) {
  TempDir dir;
  const fs::path root = default_screenshot_root(dir.path(), kUser);
  auto first = prepare_default_screenshot_root(dir.path(), kUser, kDevice, root);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->root_id.size(), 64u);
  EXPECT_EQ(first->root_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(read_file(root / kMarkerName), serialize_root_sentinel({1, kUser, kDevice, first->root_id}));
  // Nothing but the marker is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  auto again = prepare_default_screenshot_root(dir.path(), kUser, kDevice, root / "");
  ASSERT_TRUE(again);
  EXPECT_TRUE(same_root_identity(*first, *again));
  auto opened = open_screenshot_root(dir.path(), root, kUser, kDevice);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(same_root(*first, *opened));

  EXPECT_EQ(prepare_default_screenshot_root(dir.path(), kUser, kOther, root).error().code, "screenshot_owner_mismatch");
  const fs::path other_case = dir / "Users" / kUser.to_string() / "screenshots";
  EXPECT_EQ(prepare_default_screenshot_root(dir.path(), kUser, kDevice, other_case).error().message,
            "截图目录不是 Sorvane 为当前账号派生的固定目录");
}

TEST(DefaultRoot, ALinkedLevelOrALeftOverTemporaryMarker) {
  TempDir dir, elsewhere;
  fs::create_directories(dir / "app");
  fs::create_symlink(elsewhere.path(), dir / "app" / "users");
  auto linked = prepare_default_screenshot_root(dir / "app", kUser, kDevice, default_screenshot_root(dir / "app", kUser));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, "unsafe_screenshot_root");
  EXPECT_EQ(linked.error().message, "截图目录层级不是常规目录，已拒绝继续");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // A claim that died before its move leaves only its temporary file, which
  // does not block the next claim.
  const fs::path root = default_screenshot_root(dir / "fresh", kUser);
  fs::create_directories(root);
  write_file(root / (std::string(kMarkerName) + ".tmp-0123456789abcdef"), "{\"vers");
  EXPECT_TRUE(prepare_default_screenshot_root(dir / "fresh", kUser, kDevice, root));
}

TEST(ClaimRoot, ConcurrentClaimsShareOneMarker) {
  TempDir dir;
  constexpr int kClaims = 8;
  std::vector<Result<ManagedRoot>> results(kClaims, std::unexpected(Error{}));
  std::latch start(kClaims);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClaims; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = claim_screenshot_root(dir.path(), kUser, kDevice);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->root_id, results[0]->root_id);
  }
  EXPECT_EQ(read_root_sentinel(dir.path())->root_id, results[0]->root_id);
}

TEST(OpenRoot, WritesNothingAndRefusesOtherShapes) {
  TempDir dir, pick;
  const fs::path root = default_screenshot_root(dir.path(), kUser);
  fs::create_directories(root);
  EXPECT_EQ(open_screenshot_root(dir.path(), root, kUser, kDevice).error().code, "sentinel_missing");
  EXPECT_FALSE(fs::exists(root / kMarkerName));
  EXPECT_EQ(open_screenshot_root(dir.path(), dir / "elsewhere", kUser, kDevice).error().message,
            "截图目录不符合 Sorvane 托管目录结构");

  const fs::path custom = pick / "a" / kCustomContainer / kUser.to_string();
  fs::create_directories(custom);
  ASSERT_TRUE(claim_screenshot_root(custom, kUser, kDevice));
  EXPECT_TRUE(open_screenshot_root(dir.path(), custom, kUser, kDevice));
  fs::create_directory_symlink(pick / "a", pick / "b");
  EXPECT_EQ(open_screenshot_root(dir.path(), pick / "b" / kCustomContainer / kUser.to_string(), kUser, kDevice)
                .error()
                .message,
            "截图目录层级不是常规目录，已拒绝继续");
}

TEST(ReverifyRoot, ARootMovedSwappedOrReMarkedIsRefused) {
  TempDir dir;
  const fs::path root = default_screenshot_root(dir.path(), kUser);
  auto opened = prepare_default_screenshot_root(dir.path(), kUser, kDevice, root);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(reverify_screenshot_root(*opened));

  write_file(root / kMarkerName, marker("1", kDevice, std::string(64, 'b')));
  EXPECT_EQ(reverify_screenshot_root(*opened).error().message, "截图目录所有权标记不匹配，已停止操作");

  write_file(root / kMarkerName, marker("1", kDevice, opened->root_id));
  fs::rename(root, dir / "moved");
  fs::create_directory_symlink(dir / "moved", root);
  EXPECT_EQ(reverify_screenshot_root(*opened).error().code, "unsafe_screenshot_root");

  ManagedRoot elsewhere = *opened;
  elsewhere.canonical_path = dir / "other";
  fs::remove(root);
  fs::rename(dir / "moved", root);
  EXPECT_EQ(reverify_screenshot_root(elsewhere).error().code, "screenshot_root_changed");
}

TEST(DateDirectory, NameShapeAndPlainFolderInsideTheRoot) {
  TempDir dir, outside;
  const fs::path root = default_screenshot_root(dir.path(), kUser);
  auto opened = prepare_default_screenshot_root(dir.path(), kUser, kDevice, root);
  ASSERT_TRUE(opened);
  fs::create_directory(root / "2024-02-29");
  fs::create_directory_symlink(outside.path(), root / "2024-03-01");
  write_file(root / "2024-03-02", "");
  struct Case {
    std::string name;
    std::string code;
  } cases[] = {{"2024-02-29", ""},
               {"2024-02-30", "unsafe_screenshot_entry"},
               {"2024-2-3", "unsafe_screenshot_entry"},
               {"2024-02-2x", "unsafe_screenshot_entry"},
               {"../../x/01", "unsafe_screenshot_entry"},
               {"2024-03-01", "unsafe_screenshot_entry"},
               {"2024-03-02", "unsafe_screenshot_entry"},
               {"2024-03-03", "storage_error"}};
  for (const Case& c : cases) {
    auto r = check_date_directory(*opened, c.name);
    EXPECT_EQ(r ? std::string() : r.error().code, c.code) << c.name;
  }
}

TEST(ScreenshotFileName, ImagesThumbnailsAndEverythingElse) {
  using K = ScreenshotFileKind;
  struct Case {
    std::string_view name;
    std::optional<std::pair<std::uint64_t, K>> parsed;
  } cases[] = {
      {"1718000000123.jpg", std::pair{1718000000123ull, K::image}},
      {"1718000000123.thumb.jpg", std::pair{1718000000123ull, K::thumbnail}},
      {"0.jpg", std::pair{0ull, K::image}},
      {"18446744073709551615.jpg", std::pair{18446744073709551615ull, K::image}},
      {"18446744073709551616.jpg", std::nullopt},
      {"01718000000123.jpg", std::nullopt},
      {"+1718000000123.jpg", std::nullopt},
      {".jpg", std::nullopt},
      {".thumb.jpg", std::nullopt},
      {"1718000000123.JPG", std::nullopt},
      {"1718000000123.thumb.JPG", std::nullopt},
      {"17180x0000123.jpg", std::nullopt},
      {"1718000000123.png", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_screenshot_file_name(c.name), c.parsed) << c.name;
}

}  // namespace
}  // namespace sorvane::tracking

namespace sorvane::tracking {
namespace {

TEST(CustomRoot, WhereAPickedFolderKeepsTheRoot) {
  TempDir dir;
  const fs::path app = dir / "app";
  const fs::path pics = dir / "pics";
  fs::create_directories(app);
  fs::create_directories(pics);
  // A link into the application-data folder counts as inside it.
  fs::create_directories(app / "x");
  fs::create_symlink(app, dir / "into-app");
  const std::string user = kUser.to_string();
  struct Case {
    fs::path picked;
    std::optional<fs::path> location;
  } cases[] = {
      {pics, pics},
      {pics / "Sorvane Screenshots", pics},
      {pics / "sorvane SCREENSHOTS" / user, pics},
      {pics / "Sorvane Screenshots" / "someone-else", pics / "Sorvane Screenshots" / "someone-else"},
      {fs::path("/Sorvane Screenshots") / user, fs::path("/")},
      {app, std::nullopt},
      {app / "deeper", std::nullopt},
      {dir / "into-app" / "x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_custom_location(app, kUser, c.picked), c.location) << c.picked;
  }
}

TEST(CustomRoot, AdoptClaimsAnEmptyFolderProbesItAndAcceptsItsOwnMarkerAgain) {
  TempDir tmp;
  const fs::path dir = tmp / "pick";
  fs::create_directories(dir);
  const fs::path root = dir / kCustomContainer / kUser.to_string();
  auto first = adopt_custom_screenshot_root(dir, kUser, kDevice);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->path, root);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::string(kMarkerName)});
  write_file(root / "2024-05-01.txt", "later files do not matter once the marker is there");
  auto again = adopt_custom_screenshot_root(dir, kUser, kDevice);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->root_id, first->root_id);
  // Another device's marker is not ours.
  EXPECT_EQ(adopt_custom_screenshot_root(dir, kUser, kOther).error().code, "screenshot_owner_mismatch");
  EXPECT_EQ(adopt_custom_screenshot_root("relative", kUser, kDevice).error().message, "截图位置必须是本机绝对路径");
  // A probe in a folder that cannot be written to.
  EXPECT_TRUE(probe_writable(dir));
  auto missing = probe_writable(dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("截图位置不可写: ")) << missing.error().message;
}

}  // namespace
}  // namespace sorvane::tracking

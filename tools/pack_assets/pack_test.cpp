#include "pack.hpp"

#include "lib/context/page_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace sorvane::pack_assets {
namespace {

namespace fs = std::filesystem;

std::string decode(const std::string& stream, std::size_t size) {
  auto bytes = context::decode_brotli({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}, size);
  EXPECT_TRUE(bytes);
  return bytes.value_or("");
}

TEST(PackAssetsTest, StreamsDeclareA22BitWindow) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // The large one needs more decoder memory than the stack block of
  // decode_brotli holds.
  std::string large;
  while (large.size() < 300000) large += "export const value" + std::to_string(large.size() % 977) + " = 1;\n";
  for (const std::string& bytes : {std::string(), std::string("x"), std::string(5000, 'a'), noise, large}) {
    std::string stream = compress(bytes);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0] & 0x0F, 0x0B) << bytes.size();
    EXPECT_EQ(decode(stream, bytes.size()), bytes);
  }
  // What does not shrink is stored as it is, a few bytes longer.
  EXPECT_LE(compress(noise).size(), noise.size() + 5);
}

TEST(PackAssetsTest, ScriptSourcesAreSha256InBase64) {
  EXPECT_EQ(csp_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

class PackFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("pack-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  fs::path root_;
};

TEST_F(PackFolderTest, KeysHashesAndPages) {
  write("index.html", "<!doctype html>");
  write("tray.html", "<!doctype html><p>tray</p>");
  write("scripts/a.js", "export {};");
  write("scripts/deep/b.mjs", "export const b = 1;");
  write("styles/base.css", "body{}");
  write("empty.txt", "");
  auto table = pack_folder(root_);
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> keys;
  for (const PackedFile& f : table->files) {
    keys.push_back(f.key);
    EXPECT_EQ(decode(f.stream, f.size).size(), f.size);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"/empty.txt", "/index.html", "/scripts/a.js", "/scripts/deep/b.mjs",
                                             "/styles/base.css", "/tray.html"}));
  EXPECT_EQ(table->script_hashes, (std::vector<std::string>{csp_source("export {};"), csp_source("export const b = 1;")}));
  EXPECT_EQ(table->pages, (std::vector<std::string>{"/index.html", "/tray.html"}));
  auto source = table_source(*table);
  ASSERT_TRUE(source) << source.error();
  EXPECT_NE(source->find("embedded_page_assets()"), std::string::npos);
}

TEST_F(PackFolderTest, RefusesWhatCannotBeServed) {
  write("app.js", "1");
  auto no_index = pack_folder(root_);
  ASSERT_FALSE(no_index);
  EXPECT_NE(no_index.error().find("holds no index.html"), std::string::npos) << no_index.error();

  write("index.html", "x");
  fs::create_symlink(root_ / "app.js", root_ / "alias.js");
  auto link = pack_folder(root_);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "/alias.js is a link");

  EXPECT_FALSE(pack_folder(root_ / "missing"));
}

}  // namespace
}  // namespace sorvane::pack_assets

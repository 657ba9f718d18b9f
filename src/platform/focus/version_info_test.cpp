#include "platform/focus/version_info.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::platform::focus {
namespace {

// Builds version resource blocks: length, value length, type, UTF-16 key,
// padding, value, padding, children.
struct Node {
  std::u16string key;
  std::vector<std::uint8_t> value;
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  std::vector<Node> children;
};

void pad(std::vector<std::uint8_t>& b, std::size_t start) {
  while ((b.size() - start) % 4) b.push_back(0);
}

std::vector<std::uint8_t> build(const Node& n) {
  std::vector<std::uint8_t> b(6, 0);
  for (char16_t c : n.key) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  pad(b, 0);
  b.insert(b.end(), n.value.begin(), n.value.end());
  pad(b, 0);
  for (const Node& c : n.children) {
    auto child = build(c);
    b.insert(b.end(), child.begin(), child.end());
    pad(b, 0);
  }
  b[0] = static_cast<std::uint8_t>(b.size() & 0xFF);
  b[1] = static_cast<std::uint8_t>(b.size() >> 8);
  b[2] = static_cast<std::uint8_t>(n.value_length & 0xFF);
  b[3] = static_cast<std::uint8_t>(n.value_length >> 8);
  b[4] = static_cast<std::uint8_t>(n.type);
  return b;
}

Node text(std::u16string key, std::u16string value) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : value) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return {std::move(key), bytes, static_cast<std::uint16_t>(value.size()), 1, {}};
}

std::vector<std::uint8_t> resource(std::vector<Node> tables, std::uint16_t language = 0x0409,
                                   std::uint16_t code_page = 0x04B0) {
  Node translation{u"Translation",
                   {static_cast<std::uint8_t>(language & 0xFF), static_cast<std::uint8_t>(language >> 8),
                    static_cast<std::uint8_t>(code_page & 0xFF), static_cast<std::uint8_t>(code_page >> 8)},
                   4, 0, {}};
  Node var{u"VarFileInfo", {}, 0, 1, {translation}};
  Node strings{u"StringFileInfo", {}, 0, 1, std::move(tables)};
  Node root{u"VS_VERSION_INFO", std::vector<std::uint8_t>(52, 0), 52, 0, {strings, var}};
  return build(root);
}

TEST(VersionInfo, FirstTranslationNamesTheExecutable) {
  const auto res = resource({
      Node{u"040704B0", {}, 0, 1, {text(u"FileDescription", u"Falsch")}},
      Node{u"040904b0",
           {},
           0,
           1,
           {text(u"CompanyName", u"Blue Owl "), text(u"OriginalFilename", u"App.EXE"),
            text(u"FileDescription", u"  Blue Editor\0\0"), text(u"ProductName", u"Suite")}},
  });
  EXPECT_EQ(query_version_string(res, "CompanyName"), "Blue Owl");
  EXPECT_EQ(display_name_from_version_info(res, "C:\\Apps\\app.exe"),
            (ExecutableNames{"blue owl|app.exe", "Blue Editor"}));
}

TEST(VersionInfo, FallbacksAndBrokenResources) {
  const auto product_only = resource({Node{u"040904B0", {}, 0, 1,
                                           {text(u"CompanyName", u"Blue Owl"), text(u"OriginalFilename", u""),
                                            text(u"FileDescription", u" "), text(u"ProductName", u"Suite")}}});
  EXPECT_EQ(display_name_from_version_info(product_only, "/opt/Tool.exe"), (ExecutableNames{"tool.exe", "Suite"}));

  // A resource that names nothing falls back to the path for both.
  const auto nameless = resource({Node{u"040904B0", {}, 0, 1,
                                       {text(u"CompanyName", u"Blue Owl"), text(u"OriginalFilename", u"x.exe")}}});
  EXPECT_EQ(display_name_from_version_info(nameless, "x.exe"), (ExecutableNames{"x.exe", "x"}));

  // Another language's table is not used.
  const auto other = resource({Node{u"040704B0", {}, 0, 1, {text(u"FileDescription", u"Editor")}}});
  EXPECT_EQ(query_version_string(other, "FileDescription"), std::nullopt);

  struct Case {
    std::string_view path;
    std::string_view name;
  };
  for (const Case& c : {Case{"Setup.exe.exe", "Setup"}, Case{"TOOL.EXE", "TOOL"}, Case{"Tool.Exe", "Tool.Exe"},
                        Case{".exe", ""}, Case{"/usr/bin/editor-alpha", "editor-alpha"}}) {
    EXPECT_EQ(display_name_from_version_info(std::nullopt, c.path).display_name, c.name) << c.path;
  }
  EXPECT_EQ(display_name_from_version_info(std::nullopt, "C:/Bin/TOOL.EXE").identity_key, "tool.exe");

  auto good = resource({Node{u"040904B0", {}, 0, 1, {text(u"FileDescription", u"Editor")}}});
  for (std::size_t cut : {0ul, 5ul, 20ul, good.size() / 2}) {
    std::vector<std::uint8_t> broken(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_EQ(display_name_from_version_info(broken, "e.exe"), (ExecutableNames{"e.exe", "e"})) << cut;
  }
  auto wrong_length = good;
  wrong_length[0] = 0xFF;
  wrong_length[1] = 0xFF;
  EXPECT_EQ(query_version_string(wrong_length, "FileDescription"), std::nullopt);
}

TEST(VersionInfo, UnpairedSurrogatesBecomeReplacementCharacters) {
  const auto res = resource({Node{u"040904B0", {}, 0, 1, {text(u"FileDescription", std::u16string(u"A\xD800" u"B"))}}});
  EXPECT_EQ(query_version_string(res, "FileDescription"), "A\xef\xbf\xbd" "B");
}

}  // namespace
}  // namespace sorvane::platform::focus

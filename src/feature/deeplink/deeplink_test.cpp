#include "feature/deeplink/deeplink.hpp"

#include "kernel/logging/testing.hpp"

#include <gtest/gtest.h>

namespace sorvane::deeplink {
namespace {

const std::string kToken(43, 'a');
const std::string kToken2 = std::string(42, 'B') + "_";

struct Case {
  std::string link;
  std::optional<std::string> json;  // the action's JSON; none: refused
  std::string_view defect;          // the warning's word; empty: no warning
};

// Every refusal names its defect and never a part of the link.
TEST(ParseDeeplink, LinksAndTheirDefects) {
  const std::vector<Case> cases = {
      {"sorvane://friend/ABCDEFGH", R"({"kind":"friend","code":"ABCDEFGH"})", ""},
      {"sorvane://friend/abcdefgh", std::nullopt, "friend"},
      {"sorvane://friend/ABCDEFG", std::nullopt, "friend"},
      {"sorvane://friend/ABCDEFGHJ", std::nullopt, "friend"},
      {"sorvane://friend/ABCDEFGI", std::nullopt, "friend"},
      {"sorvane://friend/ABCDEFG0", std::nullopt, "friend"},
      {"sorvane://friend/ABCDEFGH?x=1", std::nullopt, "friend"},
      {"sorvane://friend/ABCDEFGH#f", std::nullopt, "friend"},
      {"sorvane://friend/ABCD/EFGH", std::nullopt, "friend"},
      {"SORVANE://friend/ABCDEFGH", std::nullopt, "friend"},
      {"sorvane://invite?code=A1", R"({"kind":"invite","token":"A1"})", ""},
      {"sorvane://invite?code=a%20b+c&code=second", R"({"kind":"invite","token":"a b c"})", ""},
      {"sorvane://invite?code=", std::nullopt, "invite"},
      {"sorvane://invite", std::nullopt, "invite"},
      {"sorvane://room//{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}//",
       R"({"kind":"room","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", ""},
      {"sorvane://room/6ba7b8109dad11d180b400c04fd430c8?q#f",
       R"({"kind":"room","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", ""},
      {"sorvane://room/not-a-uuid", std::nullopt, "room id"},
      {"sorvane://blueprint/urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       R"({"kind":"open_blueprint","blueprint_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", ""},
      {"sorvane://blueprint/xyz", std::nullopt, "blueprint id"},
      {"sorvane://community/post/6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
       R"({"kind":"open_community_post","post_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", ""},
      {"sorvane://community/post/6BA7B810-9DAD-11D1-80B4-00C04FD430C8/", std::nullopt, "community"},
      {"sorvane://community/post/6BA7B810-9DAD-11D1-80B4-00C04FD430C8?a", std::nullopt, "community"},
      {"sorvane://community/post/6ba7b8109dad11d180b400c04fd430c8", std::nullopt, "community"},
      {"sorvane://verify-email/any/path?x=1&token=" + kToken + "&token=zz#f",
       R"({"kind":"verify_email","token":")" + kToken + "\"}", ""},
      {"sorvane://verify-email?token=" + kToken.substr(1), std::nullopt, "verify-email"},
      {"sorvane://verify-email?token=" + kToken + "b", std::nullopt, "verify-email"},
      {"sorvane://verify-email?token=" + kToken.substr(1) + "=", std::nullopt, "verify-email"},
      {"sorvane://reset-password?token=" + kToken2, R"({"kind":"reset_password","token":")" + kToken2 + "\"}", ""},
      {"sorvane://reset-password?token=" + kToken2 + "&x=1", std::nullopt, "reset-password"},
      {"sorvane://reset-password/?token=" + kToken2, std::nullopt, "reset-password"},
      {"sorvane://reset-password?token=" + kToken2 + "#f", std::nullopt, "reset-password"},
      {"sorvane://Room/6ba7b810-9dad-11d1-80b4-00c04fd430c8", std::nullopt, "host"},
      {"sorvane:///path", std::nullopt, "host"},
      {"sorvane:opaque", std::nullopt, "host"},
      {"sorvane://other", std::nullopt, "host"},
      {"https://invite?code=A1", std::nullopt, ""},
      {"not a url", std::nullopt, ""},
      {"--autostart", std::nullopt, ""},
      {"C:\\Users\\Me\\WORK.ZEL", R"({"kind":"open_zel","path":"C:\\Users\\Me\\WORK.ZEL"})", ""},
      {"sorvane://room/a.zel", std::nullopt, "room id"},
      {"a\x01.zel", std::nullopt, ""},
      {std::string(kMaxDocumentPathBytes - 4, 'p') + ".zel",
       R"({"kind":"open_zel","path":")" + std::string(kMaxDocumentPathBytes - 4, 'p') + ".zel\"}", ""},
      {std::string(kMaxDocumentPathBytes - 3, 'p') + ".zel", std::nullopt, ""},
      {"sorvane://invite?code=\xff", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    logging::LogCapture capture;
    auto action = parse_deeplink_url(c.link);
    EXPECT_EQ(action ? std::optional(to_json(*action)) : std::nullopt, c.json) << c.link;
    auto lines = capture.lines();
    if (c.defect.empty()) {
      EXPECT_TRUE(lines.empty()) << c.link;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.link;
    EXPECT_NE(lines[0].find("\"WARN\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("deep-link " + std::string(c.defect)), std::string::npos) << lines[0];
    // Not the link, its host (beyond the defect's own word), path or query.
    EXPECT_EQ(lines[0].find("sorvane:"), std::string::npos) << lines[0];
    for (std::string_view part : {"ABCD", "6ba7", "6BA7", "xyz", "other", "opaque", "aaaa", "BBBB", "not-a"}) {
      EXPECT_EQ(lines[0].find(part), std::string::npos) << c.link << " " << lines[0];
    }
  }
}

TEST(ParseDeeplink, DocumentPathsBecomeAbsoluteAgainstTheirStart) {
  auto relative = parse_deeplink_url("notes/plan.zel");
  ASSERT_TRUE(relative);
  EXPECT_EQ(absolute_against(*relative, "/home/me/work").value, "/home/me/work/notes/plan.zel");
  auto absolute = parse_deeplink_url("/srv/a.zel");
  EXPECT_EQ(absolute_against(*absolute, "/home/me").value, "/srv/a.zel");
  auto link = parse_deeplink_url("sorvane://invite?code=x/y");
  EXPECT_EQ(absolute_against(*link, "/home/me").value, "x/y");
}

}  // namespace
}  // namespace sorvane::deeplink

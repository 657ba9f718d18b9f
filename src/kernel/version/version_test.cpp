#include "kernel/version/version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kernel/version/version_json.hpp"

namespace sorvane::version {
namespace {

TEST(Version, ParseAndPrecedence) {
  auto v = Version::parse("1.2.3-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->to_string(), "1.2.3-beta.1+build.5");

  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"1.2,3", "unexpected character ',' after minor version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a$", "unexpected character '$' after pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+001", ""},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const Case& c : cases) {
    auto r = Version::parse(c.text);
    EXPECT_EQ(r ? std::string() : r.error(), c.reason) << c.text;
  }

  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0",
                           "1.0.1",       "1.1.0",         "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(precedence(*Version::parse(ordered[i]), *Version::parse(ordered[i + 1])) < 0)
        << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_TRUE(precedence(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+b")) == 0);

  EXPECT_EQ(json::from_value<Version>(json::Value(5)).error().text(),
            "invalid type: integer `5`, expected semver version");
  EXPECT_EQ(json::from_value<Version>(json::Value("1.2")).error().text(),
            "unexpected end of input while parsing minor version number");
  EXPECT_EQ(json::encode(*v), R"("1.2.3-beta.1+build.5")");
}

}  // namespace
}  // namespace sorvane::version

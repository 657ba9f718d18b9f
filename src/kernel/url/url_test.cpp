#include "kernel/url/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kernel/url/url_json.hpp"

namespace sorvane::url {
namespace {

TEST(Url, ParsesAndNormalises) {
  struct Case {
    std::string text;
    std::string result;  // the URL's text, or the parser's reason
  };
  const Case cases[] = {
      {"https://Example.COM:443/a/./b/../c?x=1 2#f g", "https://example.com/a/c?x=1%202#f%20g"},
      {"HTTP://example.com", "http://example.com/"},
      {"https://user:pa ss@h.com:8080", "https://user:pa%20ss@h.com:8080/"},
      {"http://h.com\\a\\..\\b", "http://h.com/b"},
      {"http://h.com/a/%2e%2E/b/.", "http://h.com/b/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"https://m\xc3\xbcnchen.de/", "https://xn--mnchen-3ya.de/"},
      {"mailto:a@b", "mailto:a@b"},
      {"file:///C:/x", "file:///C:/x"},
      {"file://localhost/etc", "file:///etc"},
      {"custom://h/p?q#f", "custom://h/p?q#f"},
      {"custom:/..//h", "custom:/.//h"},
      {"  https://a.b/\t\n ", "https://a.b/"},
      {"abc", "relative URL without a base"},
      {"/path", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1http://a", "relative URL without a base"},
      {"https://", "empty host"},
      {"http:", "empty host"},
      {"https://u@", "empty host"},
      {"https://a:99999", "invalid port number"},
      {"https://a:8x", "invalid port number"},
      {"https://1.2.3.4.5", "invalid IPv4 address"},
      {"https://256.1.1.1", "invalid IPv4 address"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://[1:2]", "invalid IPv6 address"},
      {"https://[::1]x", "invalid IPv6 address"},
      {"https://a b.com", "invalid domain character"},
      {"https://a%25b.com", "invalid domain character"},
  };
  for (const Case& c : cases) {
    auto u = Url::parse(c.text);
    EXPECT_EQ(u ? u->text() : u.error(), c.result) << c.text;
  }
  auto u = Url::parse("https://example.com:8443/p?q");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/p");
  EXPECT_EQ(u->query(), "q");
  EXPECT_FALSE(u->fragment());

  EXPECT_EQ(json::from_value<Url>(json::Value("abc")).error().text(),
            "invalid value: string \"abc\", expected relative URL without a base");
  EXPECT_EQ(json::from_value<Url>(json::Value(5)).error().text(),
            "invalid type: integer `5`, expected a string representing an URL");
  EXPECT_EQ(json::encode(*u), R"("https://example.com:8443/p?q")");
}

}  // namespace
}  // namespace sorvane::url

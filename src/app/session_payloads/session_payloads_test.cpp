#include "app/session_payloads/session_payloads.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace sorvane::session {
namespace {

TEST(SessionPayloads, WriteInFixedKeyOrder) {
  EXPECT_EQ(write_logged_in_payload({"u", 18446744073709551615u}),
            R"({"user_id":"u","auth_epoch":18446744073709551615})");
  EXPECT_EQ(write_auth_logged_out({"forced", 7, std::nullopt}), R"({"reason":"forced","auth_epoch":7})");
  EXPECT_EQ(write_auth_logged_out({"forced", 7, AccountSuspension{std::nullopt, "m"}}),
            R"({"reason":"forced","auth_epoch":7,"suspension":{"ends_at_ms":null,"user_message":"m"}})");
  EXPECT_EQ(write_account_suspension({std::numeric_limits<std::int64_t>::min(), std::nullopt}),
            R"({"ends_at_ms":-9223372036854775808,"user_message":null})");
  EXPECT_EQ(write_token_pair({"a", "r"}), R"({"access":"a","refresh":"r"})");
}

TEST(SessionPayloads, ReadLoggedIn) {
  struct Case {
    std::string text;
    std::optional<LoggedInPayload> value;
    std::string error;  // part of the error text
  } cases[] = {
      {R"({"auth_epoch":3,"user_id":"u","extra":[1,2]})", LoggedInPayload{"u", 3}, ""},
      {" {\"user_id\":\"u\",\"auth_epoch\":18446744073709551615}\n", LoggedInPayload{"u", UINT64_MAX}, ""},
      {R"({"user_id":"u"})", std::nullopt, "missing field `auth_epoch`"},
      {R"({"auth_epoch":1})", std::nullopt, "missing field `user_id`"},
      {R"({"user_id":"u","user_id":"v","auth_epoch":1})", std::nullopt, "duplicate field `user_id`"},
      {R"({"user_id":"u","auth_epoch":-1})", std::nullopt, "-1"},
      {R"({"user_id":"u","auth_epoch":1.0})", std::nullopt, "1.0"},
      {R"({"user_id":"u","auth_epoch":1e2})", std::nullopt, "100.0"},
      {R"({"user_id":"u","auth_epoch":18446744073709551616})", std::nullopt, ""},
      {R"({"user_id":"u","auth_epoch":"1"})", std::nullopt, "string \"1\""},
      {R"({"user_id":"u","auth_epoch":1} x)", std::nullopt, "trailing characters"},
      {R"(["u",1])", std::nullopt, "sequence"},
      {R"("u")", std::nullopt, "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_logged_in_payload(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
}

TEST(SessionPayloads, ReadLoggedOutAndSuspension) {
  struct Case {
    std::string text;
    std::optional<AuthLoggedOut> value;
    std::string error;
  } cases[] = {
      {R"({"reason":"explicit","auth_epoch":2})", AuthLoggedOut{"explicit", 2, std::nullopt}, ""},
      {R"({"reason":"explicit","auth_epoch":2,"suspension":null})", AuthLoggedOut{"explicit", 2, std::nullopt}, ""},
      {R"({"reason":"explicit","auth_epoch":2,"suspension":{}})", AuthLoggedOut{"explicit", 2, AccountSuspension{}},
       ""},
      {R"({"suspension":{"user_message":"m","ends_at_ms":-5},"auth_epoch":2,"reason":"forced"})",
       AuthLoggedOut{"forced", 2, AccountSuspension{-5, "m"}}, ""},
      {R"({"reason":"explicit","auth_epoch":-1})", std::nullopt, "-1"},
      {R"({"reason":"explicit","auth_epoch":1.0})", std::nullopt, "1.0"},
      {R"({"auth_epoch":2})", std::nullopt, "missing field `reason`"},
      {R"({"reason":"explicit"})", std::nullopt, "missing field `auth_epoch`"},
      {R"({"reason":"explicit","auth_epoch":2,"suspension":{"ends_at_ms":1.5}})", std::nullopt, "1.5"},
      {R"({"reason":"explicit","auth_epoch":2,"suspension":{"ends_at_ms":9223372036854775808}})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_auth_logged_out(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *c.value);
      // What is written reads back the same.
      auto again = read_auth_logged_out(write_auth_logged_out(*r));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
  auto s = read_account_suspension(R"({"ends_at_ms":null,"user_message":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, AccountSuspension{});
}

TEST(SessionPayloads, ReadTokenPair) {
  auto pair = read_token_pair(R"({"refresh":"r","access":"a","x":1})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (TokenPair{"a", "r"}));
  auto missing = read_token_pair(R"({"access":"a"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("missing field `refresh`"), std::string::npos);
  EXPECT_FALSE(read_token_pair(R"(["a","r"])"));
}

TEST(SessionPayloads, ValueTreeReadersAcceptObjectsOnly) {
  auto tree = json::parse(R"({"reason":"forced","auth_epoch":4})");
  ASSERT_TRUE(tree);
  auto out = auth_logged_out_from_value(*tree);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (AuthLoggedOut{"forced", 4, std::nullopt}));
  EXPECT_EQ(to_value(*out), *tree);

  auto array = json::parse(R"(["u",1])");
  ASSERT_TRUE(array);
  auto refused = logged_in_payload_from_value(*array);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid type: sequence, expected struct LoggedInPayload");
}

}  // namespace
}  // namespace sorvane::session

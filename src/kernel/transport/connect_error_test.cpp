#include "kernel/transport/connect_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kernel/json/text.hpp"

namespace sorvane::transport {
namespace {

TEST(ConnectError, BodyFromTextAndDetailsFromTree) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"code":"unavailable"})", "ok"},
      {R"({"code":"x","message":"m","details":[{"type":"t","value":"v"}],"other":1})", "ok"},
      {R"(["c"])", "ok"},
      {R"({"message":"m"})", "missing field `code` at line 1 column 15"},
      {R"({"code":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"code":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"code":"a","code":"b"})", "duplicate field `code` at line 1 column 18"},
      {R"([])", "invalid length 0, expected struct ConnectErrorBody with 2 elements at line 1 column 2"},
      {R"(["c","m","x"])", "trailing characters at line 1 column 10"},
      {R"("x")", "invalid type: string \"x\", expected struct ConnectErrorBody at line 1 column 3"},
      {R"({"code":"a"} x)", "trailing characters at line 1 column 14"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read_connect_error_body(c.body);
    EXPECT_EQ(r ? "ok" : r.error().text(), c.error) << c.body;
  }
  auto body = read_connect_error_body(R"( {"message":"m","code":"unavailable"} )");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->code, "unavailable");
  EXPECT_EQ(body->message, "m");

  auto details = json::parse(R"([{"type":"t","value":"v"},{"type":"t","value":"v","debug":null},
                           {"type":"t","value":"v","debug":{"b":[1.5]}},["t","v"],
                           {"type":"t","value":"v","extra":1},["t"]])");
  ASSERT_TRUE(details);
  const json::Array& d = details->as_array();
  EXPECT_FALSE(json::from_value<ConnectErrorDetail>(d[0])->debug);
  EXPECT_FALSE(json::from_value<ConnectErrorDetail>(d[1])->debug);
  EXPECT_EQ(json::to_text(*json::from_value<ConnectErrorDetail>(d[2])->debug), R"({"b":[1.5]})");
  EXPECT_TRUE(json::from_value<ConnectErrorDetail>(d[3]));
  EXPECT_EQ(json::from_value<ConnectErrorDetail>(d[4]).error().text(),
            "unknown field `extra`, expected one of `type`, `value`, `debug`");
  EXPECT_EQ(json::from_value<ConnectErrorDetail>(d[5]).error().text(),
            "invalid length 1, expected struct ConnectErrorDetail with 3 elements");
}


}  // namespace
}  // namespace sorvane::transport

// The argument records of the account commands, object and array forms.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "feature/auth/account_closure/account_closure.hpp"
#include "feature/auth/code_login/code_login.hpp"
#include "feature/auth/devices.hpp"
#include "feature/auth/email_bind/email_bind.hpp"
#include "feature/auth/login.hpp"
#include "feature/auth/password.hpp"
#include "feature/auth/phone_verification/phone_verification.hpp"
#include "feature/auth/registration.hpp"
#include "feature/auth/wechat_qr.hpp"
#include "kernel/json/args.hpp"
#include "kernel/json/text.hpp"

namespace sorvane::auth {
namespace {

struct Case {
  std::string args;      // the value under "args"
  std::string outcome;   // "ok", or the reader's complaint
};

template <class T>
std::expected<T, std::string> read(std::string_view args) {
  auto tree = json::parse(R"({"args":)" + std::string(args) + "}");
  EXPECT_TRUE(tree) << args;
  auto read = json::read_arg<T>(*tree, "c", "args");
  if (read) return std::move(*read);
  std::string text = read.error().text();
  const std::string_view prefix = "invalid args `args` for command `c`: ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return std::unexpected(std::move(text));
}

template <class T>
void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto r = read<T>(c.args);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.outcome) << c.args;
  }
}

std::string length(std::size_t n, std::string_view type, std::size_t expected) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(type) + " with " +
         std::to_string(expected) + (expected == 1 ? " element" : " elements");
}

TEST(AuthArgs, SignIn) {
  expect_cases<LoginArgs>({
      {R"({"identifier":"i","password":"","remember":true})", "ok"},
      {R"({})", "missing field `identifier`"},
      {R"({"identifier":"i"})", "missing field `password`"},
      {R"({"identifier":"i","password":null})", "invalid type: null, expected a string"},
      {R"(["i","p"])", "ok"},
      {R"(["i"])", length(1, "LoginArgs", 2)},
      {R"("i")", R"(invalid type: string "i", expected struct LoginArgs)"},
  });
  expect_cases<LoginWithEmailCodeArgs>({
      {R"({"email":"","code":""})", "ok"},
      {R"({"email":"e","code":"1","extra":1})", "unknown field `extra`, expected `email` or `code`"},
      {R"({"aaa":1})", "unknown field `aaa`, expected `email` or `code`"},
      {R"({"email":"e"})", "missing field `code`"},
      {R"(["e","1"])", "ok"},
  });
  expect_cases<LoginWithPhoneCodeArgs>({
      {R"({"extra":1,"phone":123})", "unknown field `extra`, expected `phone` or `code`"},
      {R"({"code":5,"phone":"p","z":1})", "invalid type: integer `5`, expected a string"},
      {R"({})", "missing field `phone`"},
      {R"(["p"])", length(1, "LoginWithPhoneCodeArgs", 2)},
  });
  expect_cases<RequestEmailLoginCodeArgs>({
      {R"({"email":"e","x":1})", "unknown field `x`, expected `email`"},
      {R"({})", "missing field `email`"},
      {R"(["e"])", "ok"},
  });
  expect_cases<RequestPhoneLoginCodeArgs>({
      {R"({"phone":"p","country":"86"})", "unknown field `country`, expected `phone`"},
      {R"(["p"])", "ok"},
  });
}

TEST(AuthArgs, QrPoll) {
  auto read_purpose = [](std::string_view args) {
    auto r = read<WechatQrPollArgs>(args);
    return r ? (r->purpose == WechatQrPurposeArg::login ? "login" : "register") : r.error();
  };
  EXPECT_EQ(read_purpose(R"({"ticket":"t","confirm_code":"c","other":1})"), "login");
  EXPECT_EQ(read_purpose(R"({"ticket":"t","confirm_code":"c","purpose":"register"})"), "register");
  EXPECT_EQ(read_purpose(R"({"ticket":"t","confirm_code":"c","purpose":{"register":null}})"), "register");
  EXPECT_EQ(read_purpose(R"(["t","c"])"), "login");
  EXPECT_EQ(read_purpose(R"(["t","c","register"])"), "register");
  expect_cases<WechatQrPollArgs>({
      {R"({"ticket":"t","confirm_code":"c","purpose":"signup"})",
       "unknown variant `signup`, expected `login` or `register`"},
      {R"({"ticket":"t","confirm_code":"c","purpose":"Login"})",
       "unknown variant `Login`, expected `login` or `register`"},
      {R"({"ticket":"t","confirm_code":"c","purpose":null})", "invalid type: null, expected string or map"},
      {R"({"confirm_code":"c"})", "missing field `ticket`"},
      {R"({"ticket":"t"})", "missing field `confirm_code`"},
  });
}

TEST(AuthArgs, RegistrationVerificationAndPasswords) {
  expect_cases<AuthRegisterArgs>({
      {R"({"email":"e","password":"","display_name":"x"})", "ok"},
      {R"({})", "missing field `email`"},
      {R"(["e","p"])", "ok"},
      {R"(["e"])", length(1, "AuthRegisterArgs", 2)},
  });
  auto verify = [](std::string_view args) {
    auto r = read<VerifyArgs>(args);
    return r ? r->token + "|" + r->email + "|" + r->code : r.error();
  };
  EXPECT_EQ(verify(R"({})"), "||");
  EXPECT_EQ(verify(R"({"email":"e","code":"1"})"), "|e|1");
  EXPECT_EQ(verify(R"([])"), "||");
  EXPECT_EQ(verify(R"(["t","e"])"), "t|e|");
  expect_cases<VerifyArgs>({
      {R"({"userId":"u"})", "unknown field `userId`, expected one of `token`, `email`, `code`"},
      {R"({"code":null})", "invalid type: null, expected a string"},
      {R"(["t","e","c","x"])", "invalid length 4, expected fewer elements in array"},
  });
  expect_cases<ResendArgs>({
      {R"({"email":"","x":1})", "ok"},
      {R"({})", "missing field `email`"},
      {R"({"email":null})", "invalid type: null, expected a string"},
      {R"(["e"])", "ok"},
  });
  expect_cases<ChangePasswordArgs>({
      {R"({"current_password":"a","new_password":"b","extra":1})",
       "unknown field `extra`, expected `current_password` or `new_password`"},
      {R"({"new_password":"b"})", "missing field `current_password`"},
      {R"({"current_password":"a","new_password":null})", "invalid type: null, expected a string"},
      {R"(["a","b"])", "ok"},
  });
  expect_cases<ResetPasswordArgs>({
      {R"({"token":"t","new_password":"","extra":1})", "ok"},
      {R"({"new_password":"p"})", "missing field `token`"},
      {R"({"token":"t"})", "missing field `new_password`"},
      {R"(["t","p"])", "ok"},
  });
}

TEST(AuthArgs, DevicesAndSessions) {
  expect_cases<UpdateDeviceAliasArgs>({
      {R"({"device_id":"d","alias":"","x":1})", "ok"},
      {R"({})", "missing field `device_id`"},
      {R"(["d","a"])", "ok"},
  });
  expect_cases<RemoveDeviceArgs>({
      {R"({"device_id":"d","x":1})", "unknown field `x`, expected `device_id`"},
      {R"(["d"])", "ok"},
      {R"(["d","e"])", "invalid length 2, expected fewer elements in array"},
  });
  expect_cases<RevokeSessionArgs>({
      {R"({"session_id":"s","x":1})", "ok"},
      {R"({"session_id":7})", "invalid type: integer `7`, expected a string"},
      {R"(["s"])", "ok"},
  });
}

TEST(AuthArgs, ClosureBindingAndThePhone) {
  expect_cases<RequestAccountClosureArgs>({
      {R"({"password":""})", "ok"},
      {R"({"password":"p","reason":"x"})", "unknown field `reason`, expected `password`"},
      {R"([])", length(0, "RequestAccountClosureArgs", 1)},
      {R"(["p"])", "ok"},
  });
  expect_cases<ClearLocalAccountDataArgs>({
      {R"({"user_id":"u"})", "ok"},
      {R"("0b6bd7e0-1111-4aaa-8aaa-00000000000a")",
       R"(invalid type: string "0b6bd7e0-1111-4aaa-8aaa-00000000000a", expected struct ClearLocalAccountDataArgs)"},
      {R"({"user_id":"u","x":1})", "unknown field `x`, expected `user_id`"},
      {R"({"user_id":null})", "invalid type: null, expected a string"},
      {R"(["u"])", "ok"},
      {R"(["u","v"])", "invalid length 2, expected fewer elements in array"},
  });
  expect_cases<ConfirmEmailBindArgs>({
      {R"({"email":"e","code":"1","current_email_code":"2","extra":true})",
       "unknown field `extra`, expected one of `email`, `code`, `current_email_code`"},
      {R"({"email":"e","code":"1"})", "missing field `current_email_code`"},
      {R"({})", "missing field `email`"},
      {R"({"extra":1})", "unknown field `extra`, expected one of `email`, `code`, `current_email_code`"},
      {R"(["e","1",""])", "ok"},
  });
  expect_cases<StartEmailBindArgs>({
      {R"({"email":"e","password":"p","current_password":false})", "ok"},
      {R"({"email":"e","password":"p","current_password":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"email":"e","password":"p","current_password":null})", "invalid type: null, expected a boolean"},
      {R"({"email":"e","password":"p"})", "missing field `current_password`"},
      {R"({"email":"e","password":"p","current_password":true,"x":1})",
       "unknown field `x`, expected one of `email`, `password`, `current_password`"},
      {R"(["e","p",true])", "ok"},
  });
  expect_cases<SendPhoneCodeArgs>({
      {R"({"phone":"p","code":"1"})", "unknown field `code`, expected `phone`"},
      {R"(["p"])", "ok"},
  });
  expect_cases<RequestPhonePasswordResetArgs>({
      {R"({"phone":"p","x":1})", "unknown field `x`, expected `phone`"},
      {R"(["p"])", "ok"},
  });
  expect_cases<VerifyPhoneArgs>({
      {R"({"phone":"","code":""})", "ok"},
      {R"({"phone":"p","x":1})", "unknown field `x`, expected `phone` or `code`"},
      {R"({"Phone":"p","code":"1"})", "unknown field `Phone`, expected `phone` or `code`"},
      {R"({})", "missing field `phone`"},
      {R"(["p","c"])", "ok"},
  });
  expect_cases<ResetPasswordWithPhoneArgs>({
      {R"({"phone":"p","code":"c","new_password":"n","x":1})",
       "unknown field `x`, expected one of `phone`, `code`, `new_password`"},
      {R"(["p","c","n"])", "ok"},
      {R"(["p","c"])", length(2, "ResetPasswordWithPhoneArgs", 3)},
  });
}

}  // namespace
}  // namespace sorvane::auth

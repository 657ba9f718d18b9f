// The shared pieces: the error form and its conversions, the device name,
// the platform names.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/auth/device_identity.hpp"
#include "feature/auth/views.hpp"
#include "kernel/json/text.hpp"

namespace sorvane::auth {
namespace {

std::string page_text(const AuthCmdError& e) { return json::to_text(to_value(e)); }

TEST(AuthError, TokenFailures) {
  using token::TokenError;
  const std::pair<TokenError, std::string> cases[] = {
      {TokenError::no_session(), R"({"code":"unauthenticated","message":"未登录","reason":null,"suspension":null})"},
      {TokenError::logged_out(),
       R"({"code":"unauthenticated","message":"已被登出（replay 或 refresh 失效）","reason":"token_replay","suspension":null})"},
      {TokenError::transport("down"), R"({"code":"unknown","message":"传输：down","reason":null,"suspension":null})"},
      {TokenError::lifecycle("closed"),
       R"({"code":"unknown","message":"认证生命周期：closed","reason":null,"suspension":null})"},
      {TokenError::session_changed(),
       R"({"code":"unknown","message":"认证 session 已在并发操作中切换","reason":null,"suspension":null})"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(page_text(token_error_into_auth_error(error)), text);
}

TEST(AuthError, TransportFailures) {
  using transport::TransportError;
  using transport::RpcErrorCode;
  const std::pair<TransportError, std::string> cases[] = {
      {TransportError{TransportError::Rpc{RpcErrorCode::InvalidArgument, "bad_code", "验证码错误"}},
       R"({"code":"invalid_argument","message":"验证码错误","reason":"bad_code","suspension":null})"},
      {TransportError{TransportError::Rpc{RpcErrorCode::PermissionDenied, "account_suspended",
                                          R"({"ends_at_ms":5,"user_message":"m"})"}},
       R"({"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
       R"("suspension":{"ends_at_ms":5,"user_message":"m"}})"},
      {TransportError{TransportError::Rpc{RpcErrorCode::PermissionDenied, "account_suspended", "not json"}},
       R"({"code":"permission_denied","message":"账号已暂停使用","reason":"account_suspended",)"
       R"("suspension":{"ends_at_ms":null,"user_message":null}})"},
      {TransportError{TransportError::Rpc{RpcErrorCode::Unknown, std::nullopt, "gone"}},
       R"({"code":"unknown","message":"gone","reason":null,"suspension":null})"},
      {TransportError{TransportError::Network{"connection refused"}},
       R"({"code":"unknown","message":"网络/IO：connection refused","reason":null,"suspension":null})"},
      {TransportError{TransportError::Codec{"truncated"}},
       R"({"code":"unknown","message":"编解码：truncated","reason":null,"suspension":null})"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(page_text(transport_error_into_auth_error(error)), text);
}

TEST(DeviceIdentity, TheComputersName) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> host;
    std::string name;
  };
  const Case cases[] = {
      {{{"COMPUTERNAME", "DESK-1"}, {"HOSTNAME", "h"}}, "sys", "DESK-1"},
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "h"}}, "sys", ""},
      {{{"HOSTNAME", "h"}}, "sys", "h"},
      {{{"COMPUTERNAME", "\xff\xfe"}, {"HOSTNAME", "h"}}, "sys", "h"},
      {{{"HOSTNAME", "\xc3\x28"}}, "sys", "sys"},
      {{{"HOSTNAME", ""}}, "sys", ""},
      {{}, "sys", "sys"},
      {{}, "", "unknown"},
      {{}, "\xff", "unknown"},
      {{}, std::nullopt, "unknown"},
  };
  for (const Case& c : cases) {
    const auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(device_name(env, [&] { return c.host; }), c.name) << c.name;
  }
}

TEST(Views, PlatformNamesAndWaits) {
  const std::pair<std::int32_t, std::string_view> platforms[] = {
      {0, "PLATFORM_UNSPECIFIED"}, {1, "PLATFORM_DESKTOP_WINDOWS"},   {2, "PLATFORM_DESKTOP_MACOS"},
      {3, "PLATFORM_WEB"},         {4, "PLATFORM_WECHAT_MINIPROGRAM"}, {5, "PLATFORM_UNSPECIFIED"},
      {-1, "PLATFORM_UNSPECIFIED"},
  };
  for (const auto& [n, name] : platforms) EXPECT_EQ(platform_name(n), name) << n;
  EXPECT_EQ(non_negative_seconds(-5), 0u);
  EXPECT_EQ(non_negative_seconds(0), 0u);
  EXPECT_EQ(non_negative_seconds(60), 60u);
  EXPECT_EQ(timestamp_text(std::nullopt), std::nullopt);
}

TEST(AuthState, NoOfflineIdentityIsKept) {
  const AuthState state;
  EXPECT_EQ(verified_offline_identity(state), std::nullopt);
  EXPECT_FALSE(is_offline_identity(state));
}

}  // namespace
}  // namespace sorvane::auth

#include "kernel/token/claims.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kernel/token/backoff.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::token {
namespace {

using testing::base64url;
using testing::jwt;

TEST(Claims, Base64UrlDecodeIsLenientAtTheEnd) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},         // a lone last character gives nothing
      {"QR", "A"},       // leftover bits are not checked
      {"QQ==", std::nullopt},
      {"Q+", std::nullopt},
      {"Q/", std::nullopt},
      {"Q Q", std::nullopt},
      {"-_8", "\xfb\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64url_decode(c.text), c.bytes);
  }
}

TEST(Claims, TimeClaimsAreSigned64BitIntegers) {
  const std::string padded = "h." + base64url(R"({"exp":7})") + "==.s";
  struct Case {
    std::string token;
    std::optional<std::int64_t> exp;
  } cases[] = {
      {jwt(R"({"exp":1900,"iat":1000})"), 1900},
      {jwt(R"({"exp":-5})"), -5},
      {jwt(R"({"exp":9223372036854775807})"), std::numeric_limits<std::int64_t>::max()},
      {jwt(R"({"exp":-9223372036854775808})"), std::numeric_limits<std::int64_t>::min()},
      {jwt(R"({"exp":9223372036854775808})"), std::nullopt},
      {jwt(R"({"exp":1.5})"), std::nullopt},
      {jwt(R"({"exp":1e3})"), std::nullopt},
      {jwt(R"({"exp":"1900"})"), std::nullopt},
      {jwt(R"({"iat":1000})"), std::nullopt},
      {jwt(R"([1900])"), std::nullopt},
      {jwt(R"( {"exp":3} )"), 3},
      {jwt(R"({"exp":3} x)"), std::nullopt},
      {padded, std::nullopt},
      {"no-dot-at-all", std::nullopt},
      {"head.", std::nullopt},
      {"head..rest", std::nullopt},
      // One dot: everything after it is the payload.
      {"head." + base64url(R"({"exp":4})"), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(token_expiry(c.token), c.exp);
  }
  EXPECT_EQ(token_issued_at(jwt(R"({"exp":1900,"iat":1000})")), 1000);
  EXPECT_EQ(token_issued_at(jwt(R"({"exp":1900})")), std::nullopt);
}

TEST(Claims, SubjectNeedsAStrictPayloadAndAStringSub) {
  // {"sub":"u-1"} is 13 bytes: its last character carries 4 spare bits.
  std::string payload = base64url(R"({"sub":"u-1"})");
  std::string spare_bits_set = payload;
  spare_bits_set.back() = static_cast<char>(spare_bits_set.back() + 1);
  struct Case {
    std::string token;
    std::optional<std::string> sub;
  } cases[] = {
      {"h." + payload + ".s", "u-1"},
      {"h." + payload, "u-1"},
      {"h." + spare_bits_set + ".s", std::nullopt},
      {"h." + payload + "==.s", std::nullopt},
      {jwt(R"({"sub":42})"), std::nullopt},
      {jwt(R"({"iat":1})"), std::nullopt},
      {jwt(R"("u-1")"), std::nullopt},
      {"h..s", std::nullopt},
      {"nodot", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(token_subject(c.token), c.sub);
  }
  // The time claims read the same payload leniently.
  EXPECT_EQ(token_expiry("h." + base64url(R"({"exp":12})") + ".s"), 12);
}

TEST(Claims, FreshAndStillValid) {
  struct Case {
    std::string token;
    std::int64_t now;
    bool fresh;
    bool valid;
  } cases[] = {
      // A fifth of 900 s is 180 s: fresh up to 1720, renewed from 1721.
      {jwt(R"({"iat":1000,"exp":1900})"), 1720, true, true},
      {jwt(R"({"iat":1000,"exp":1900})"), 1721, false, true},
      // exp == iat counts as one second of lifetime.
      {jwt(R"({"iat":1000,"exp":1000})"), 999, true, false},
      {jwt(R"({"iat":1000,"exp":1000})"), 1000, false, false},
      // Without "iat" never fresh; validity needs more than 30 s.
      {jwt(R"({"exp":1031})"), 1000, false, true},
      {jwt(R"({"exp":1030})"), 1000, false, false},
      {jwt(R"({"iat":"x","exp":5000})"), 1000, false, true},
      {jwt(R"({"iat":1000})"), 1000, false, false},
      // The arithmetic wraps instead of overflowing: an "exp" at the far end
      // of the range reads as far ahead.
      {jwt(R"({"iat":0,"exp":-9223372036854775807})"), 9, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + " @" + std::to_string(c.now));
    EXPECT_EQ(is_fresh(c.token, c.now), c.fresh);
    EXPECT_EQ(is_still_valid(c.token, c.now), c.valid);
  }
}

TEST(Backoff, StepsAndDrawBounds) {
  struct Case {
    std::uint32_t failures;
    std::int64_t step_s;
  } cases[] = {{0, 2}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 60}, {7, 60}, {17, 60}, {UINT32_MAX, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(refresh_backoff_step(c.failures).count(), c.step_s);
    EXPECT_EQ(refresh_backoff_delay(c.failures, 0).count(), c.step_s * 750);
    EXPECT_EQ(refresh_backoff_delay(c.failures, UINT64_MAX).count(), c.step_s * 1000);
    for (int i = 0; i < 200; ++i) {
      const auto d = refresh_backoff_delay(c.failures).count();
      EXPECT_GE(d, c.step_s * 750);
      EXPECT_LE(d, c.step_s * 1000);
    }
  }
  EXPECT_EQ(refresh_backoff_error().display(), "传输：续期退避中：网络暂不可用");
}

}  // namespace
}  // namespace sorvane::token

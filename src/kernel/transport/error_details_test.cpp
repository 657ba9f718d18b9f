#include "kernel/transport/error_details.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "kernel/json/text.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/transport/rpc_error_code.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::transport {
namespace {

std::string base64(std::string_view bytes, bool pad = false) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

template <class M>
std::string encoded(const M& m) {
  const auto bytes = proto::encode(m).value();
  return std::string(bytes.begin(), bytes.end());
}

v1::UpgradeRequired valid_upgrade() {
  v1::UpgradeRequired u;
  u.min_version = "2.1.0";
  u.target_release_id = "0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90";
  u.target_version = "2.1.3";
  u.client_family = 1;
  u.channel = 1;
  return u;
}

std::string detail_json(std::string_view type, std::string_view value) {
  return R"({"type":")" + std::string(type) + R"(","value":")" + std::string(value) + R"("})";
}

std::optional<v1::UpgradeRequired> find_in(const std::string& details_json) {
  auto v = json::parse(details_json);
  EXPECT_TRUE(v) << details_json;
  return find_upgrade_required(v ? &*v : nullptr);
}

TEST(RpcErrorCode, WireTextsAreExactAndEverythingElseIsUnknown) {
  for (int i = 0; i <= static_cast<int>(RpcErrorCode::Unknown); ++i) {
    const auto code = static_cast<RpcErrorCode>(i);
    EXPECT_EQ(parse_rpc_error_code(wire_text(code)), code) << wire_text(code);
  }
  for (std::string_view text : {"not_found", "unimplemented", "data_loss", "", "UNAVAILABLE", "unavailable "}) {
    EXPECT_EQ(parse_rpc_error_code(text), RpcErrorCode::Unknown) << text;
  }
  EXPECT_EQ(variant_name(RpcErrorCode::FailedPrecondition), "FailedPrecondition");
}

TEST(TransportError, DisplayTexts) {
  using E = TransportError;
  struct Case {
    E error;
    std::string text;
  } cases[] = {
      {E{E::Rpc{RpcErrorCode::Unauthenticated, "account_suspended", "hidden"}},
       R"(RPC 失败 code=Unauthenticated reason=Some("account_suspended"))"},
      {E{E::Rpc{RpcErrorCode::Unauthenticated, std::nullopt, "hidden"}}, "RPC 失败 code=Unauthenticated reason=None"},
      {E{E::Rpc{RpcErrorCode::OutOfRange, "", ""}}, R"(RPC 失败 code=OutOfRange reason=Some(""))"},
      {E{E::Rpc{RpcErrorCode::Unknown, "a\"b\\c\td", "m"}}, R"(RPC 失败 code=Unknown reason=Some("a\"b\\c\td"))"},
      {E{E::Network{"connection refused"}}, "网络/IO：connection refused"},
      {E{E::Codec{"bad wire"}}, "编解码：bad wire"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(ErrorDetails, CanonicalVersions) {
  for (std::string_view ok : {"1.2.3", "0.0.0", "10.20.30", "123456789012345678901234567890.0.0"}) {
    EXPECT_TRUE(is_canonical_version(ok)) << ok;
  }
  for (std::string_view bad :
       {"1.2", "1.2.3.4", "1.2.3.", ".1.2", "1..2", "01.2.3", "1.2.03", "1.2.3-beta", "v1.2.3", "", "1.2.a"}) {
    EXPECT_FALSE(is_canonical_version(bad)) << bad;
  }
  EXPECT_TRUE(is_canonical_version("1.1." + std::string(60, '1')));   // 64 bytes
  EXPECT_FALSE(is_canonical_version("1.1." + std::string(61, '1')));  // 65 bytes
}

TEST(ErrorDetails, UnpaddedBase64) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"Q", std::nullopt},  // a lone final character
      {"QQ==", std::nullopt},
      {"QR", std::nullopt},  // non-zero leftover bits
      {"QUJ", std::nullopt},
      {"a-b_", std::nullopt},
      {"QU I", std::nullopt},
      {"+/8", std::string("\xfb\xff", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64_unpadded(c.in), c.out) << c.in;
}

TEST(ErrorDetails, FirstAcceptableUpgradeRequiredWins) {
  const std::string valid = base64(encoded(valid_upgrade()));
  v1::UpgradeRequired other = valid_upgrade();
  other.target_version = "3.0.0";
  const std::string other_valid = base64(encoded(other));
  auto with = [](auto change) {
    v1::UpgradeRequired u = valid_upgrade();
    change(u);
    return base64(encoded(u));
  };
  const std::string channel2 = with([](auto& u) { u.channel = 2; });
  const std::string family0 = with([](auto& u) { u.client_family = 0; });
  const std::string upper_id = with([](auto& u) { u.target_release_id = "0190F5A4-7B1C-7D2E-8F3A-4B5C6D7E8F90"; });
  const std::string nil_id = with([](auto& u) { u.target_release_id = "00000000-0000-0000-0000-000000000000"; });
  const std::string braced = with([](auto& u) { u.target_release_id = "{0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90}"; });
  const std::string bad_min = with([](auto& u) { u.min_version = "2.1"; });
  const std::string T(kUpgradeRequiredType);

  auto one = find_in("[" + detail_json(T, channel2) + "," + detail_json(T, valid) + "]");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, valid_upgrade());
  auto first = find_in("[" + detail_json(T, other_valid) + "," + detail_json(T, valid) + "]");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target_version, "3.0.0");

  const std::string refused[] = {
      "[" + detail_json(T, base64(encoded(valid_upgrade()), true)) + "]",  // padded
      "[" + detail_json(T, family0) + "]",
      "[" + detail_json(T, upper_id) + "]",
      "[" + detail_json(T, nil_id) + "]",
      "[" + detail_json(T, braced) + "]",
      "[" + detail_json(T, bad_min) + "]",
      "[" + detail_json("sorvane.v1.UpgradeRequiredX", valid) + "]",
      "[" + detail_json("UpgradeRequired", valid) + "]",
      "[" + detail_json(T, "/w") + "]",  // bytes that do not decode
      R"([{"type":"sorvane.v1.UpgradeRequired"}])",
      R"([{"type":"sorvane.v1.UpgradeRequired","value":5}])",
      "[]",
      "{}",
      "null",
  };
  for (const std::string& details : refused) EXPECT_FALSE(find_in(details)) << details;
  EXPECT_FALSE(find_upgrade_required(nullptr));

  // An unreadable element before a good one does not end the scan.
  EXPECT_TRUE(find_in(R"([5,{"type":1,"value":"x"},)" + detail_json(T, upper_id) + "," + detail_json(T, valid) + "]"));
  std::string lower =
      "[" + detail_json(T, with([](auto& u) { u.target_release_id = "0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90"; })) + "]";
  EXPECT_TRUE(find_in(lower));
}

TEST(ErrorDetails, SuspensionEndTime) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<proto::Timestamp> ends_at;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {proto::Timestamp{2, 999'999'999}, 2999},
      {proto::Timestamp{0, 0}, std::nullopt},
      {proto::Timestamp{1, -500'000'000}, 500},
      {proto::Timestamp{0, 999'999}, std::nullopt},  // rounds to 0
      {proto::Timestamp{-5, 0}, std::nullopt},
      {proto::Timestamp{kMax / 1000, 0}, kMax / 1000 * 1000},
      {proto::Timestamp{kMax / 1000 + 1, 0}, std::nullopt},
      {proto::Timestamp{kMax / 1000, 999'999'999}, std::nullopt},  // the addition overflows
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    v1::AccountSuspended s;
    s.ends_at = c.ends_at;
    EXPECT_EQ(account_suspension_view(s).ends_at_ms, c.ms) << (c.ends_at ? c.ends_at->seconds : -1);
  }
}

TEST(ErrorDetails, SuspensionUserMessageIsCleaned) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"\t Hello\r\nWorld \xc2\x85", "Hello\nWorld"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {std::string(199, ' ') + "abc", "a"},                         // leading blanks count toward the 200
      {"\x7f\x01" + std::string(201, 'b'), std::string(200, 'b')},  // dropped controls do not count
      {std::string(250, 'x').replace(0, 3, "中文字"), "中文字" + std::string(197, 'x')},
      {" \n\t\xe3\x80\x80", std::nullopt},  // only white space (U+3000 included)
      {"", std::nullopt},
      {"a\xc2\x9f"
       "b",
       "ab"},  // U+009F is a control
  };
  for (const Case& c : cases) {
    v1::AccountSuspended s;
    s.user_message = c.in;
    EXPECT_EQ(account_suspension_view(s).user_message, c.out) << c.in;
  }
}

TEST(ErrorDetails, SuspensionJsonAndReadingItBack) {
  struct Case {
    AccountSuspension s;
    std::string json;
  } cases[] = {
      {{5, "a\"b\n中"}, R"({"ends_at_ms":5,"user_message":"a\"b\n中"})"},
      {{std::nullopt, std::nullopt}, R"({"ends_at_ms":null,"user_message":null})"},
      {{-1, std::nullopt}, R"({"ends_at_ms":-1,"user_message":null})"},
  };
  const std::optional<std::string> reason = "account_suspended";
  for (const Case& c : cases) {
    std::string out = "x";
    write_account_suspension_json(c.s, out);
    EXPECT_EQ(out, "x" + c.json);
    EXPECT_EQ(read_account_suspension(reason, c.json), c.s);
  }
  struct Read {
    std::optional<std::string> reason;
    std::string message;
    std::optional<AccountSuspension> out;
  } reads[] = {
      {std::nullopt, R"({"ends_at_ms":5,"user_message":"m"})", std::nullopt},
      {"Account_suspended", R"({"ends_at_ms":5,"user_message":"m"})", std::nullopt},
      {"account_suspended", "not json", AccountSuspension{}},
      {"account_suspended", R"({"other":1,"user_message":"m"})", AccountSuspension{std::nullopt, "m"}},
      {"account_suspended", R"({"ends_at_ms":1.5})", AccountSuspension{}},
      {"account_suspended", R"({"ends_at_ms":9223372036854775808})", AccountSuspension{}},
      {"account_suspended", R"({"ends_at_ms":-9223372036854775808})",
       AccountSuspension{std::numeric_limits<std::int64_t>::min(), std::nullopt}},
  };
  for (const Read& r : reads) EXPECT_EQ(read_account_suspension(r.reason, r.message), r.out) << r.message;
}

TEST(ErrorDetails, MessageOfAnRpcError) {
  v1::AccountSuspended s;
  s.ends_at = proto::Timestamp{1'700'000'000, 5'000'000};
  s.user_message = " 违规 ";
  const std::string detail = detail_json(kAccountSuspendedType, base64(encoded(s)));
  const std::string body = R"({"code":"unauthenticated","message":"server says","details":[)" +
                           detail_json(kUpgradeRequiredType, base64(encoded(valid_upgrade()))) + "," + detail + "]}";
  struct Case {
    std::optional<std::string> reason;
    std::string body;
    std::string message;
  } cases[] = {
      {std::nullopt, body, "server says"},
      {"Account_suspended", body, "server says"},
      {"account_suspended ", body, "server says"},
      {"token_expired", body, "server says"},
      {"account_suspended", body, R"({"ends_at_ms":1700000000005,"user_message":"违规"})"},
      {"account_suspended", "<html>", R"({"ends_at_ms":null,"user_message":null})"},
      {"account_suspended", R"({"code":"x","details":[]})", R"({"ends_at_ms":null,"user_message":null})"},
      {"account_suspended", R"({"code":"x","details":{"a":1}})", R"({"ends_at_ms":null,"user_message":null})"},
      {"account_suspended", "[" + detail + "]", R"({"ends_at_ms":null,"user_message":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_rpc_error_message(c.reason, c.body, "server says"), c.message) << c.body;
  }
}

}  // namespace
}  // namespace sorvane::transport

#include "kernel/stronghold_store/vault_record.hpp"

#include <gtest/gtest.h>

namespace sorvane::vault {
namespace {

constexpr ids::Uuid kUser{{0x01, 0x8f, 0x2a, 0x3b, 0x4c, 0x5d, 0x7e, 0x6f,
                           0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}};
constexpr std::string_view kUserText = "018f2a3b-4c5d-7e6f-8091-a2b3c4d5e6f7";

SecretBytes bytes(std::initializer_list<std::uint8_t> b) { return SecretBytes(b); }

TEST(VaultRecord, WritesTheFixedCompactForm) {
  Vault empty;
  EXPECT_EQ(write_vault_record(empty), R"({"device_id":null,"tokens":null,"deks_by_user":{}})");

  Vault full;
  full.device_id = kUser;
  full.tokens = TokenPair{"a\"c", "r"};
  full.deks_by_user[kUser][1] = bytes({0, 255, 16});
  full.deks_by_user[kUser][-1] = bytes({7});
  EXPECT_EQ(write_vault_record(full),
            R"({"device_id":")" + std::string(kUserText) + R"(","tokens":{"access":"a\"c","refresh":"r"},)" +
                R"("deks_by_user":{")" + std::string(kUserText) + R"(":{"-1":[7],"1":[0,255,16]}}})");

  auto back = read_vault_record(write_vault_record(full));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->device_id, full.device_id);
  EXPECT_EQ(back->tokens, full.tokens);
  EXPECT_EQ(back->deks_by_user, full.deks_by_user);
}

TEST(VaultRecord, ReadsWhatTheRulesAccept) {
  struct Case {
    const char* name;
    std::string text;
    bool device_id;
    bool tokens;
    std::map<std::int32_t, SecretBytes> deks;  // of kUser
  } cases[] = {
      {"empty object", "{}", false, false, {}},
      {"all null",
       R"( {"device_id":null,"tokens":null,"deks_by_user":{}} )"
       "\t\r\n",
       false,
       false,
       {}},
      {"tokens null and unknown keys skipped",
       R"({"tokens":null,"x":{"a":[1,{"b":null}]},"y":[1,2],"x":3})",
       false,
       false,
       {}},
      {"plain upper-case device id", R"({"device_id":"018F2A3B4C5D7E6F8091A2B3C4D5E6F7"})", true, false, {}},
      {"URN user id, later version entry wins",
       R"({"deks_by_user":{"urn:uuid:)" + std::string(kUserText) +
           R"(":{"3":[1],"-2147483648":[],"3":[2]}}})",
       false,
       false,
       {{3, bytes({2})}, {INT32_MIN, bytes({})}}},
      {"keys in any order",
       R"({"deks_by_user":{},"tokens":{"refresh":"r","access":"a","z":1},"device_id":")" +
           std::string(kUserText) + "\"}",
       true,
       true,
       {}},
  };
  for (const auto& c : cases) {
    auto v = read_vault_record(c.text);
    ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error();
    EXPECT_EQ(v->device_id.has_value(), c.device_id) << c.name;
    if (c.device_id) {
      EXPECT_EQ(*v->device_id, kUser) << c.name;
    }
    EXPECT_EQ(v->tokens.has_value(), c.tokens) << c.name;
    if (c.tokens) {
      EXPECT_EQ(*v->tokens, (TokenPair{"a", "r"})) << c.name;
    }
    if (c.deks.empty()) {
      EXPECT_TRUE(v->deks_by_user.empty()) << c.name;
    } else {
      EXPECT_EQ(v->deks_by_user[kUser], c.deks) << c.name;
    }
  }
}

TEST(VaultRecord, RefusesMalformedText) {
  const std::string u = "\"" + std::string(kUserText) + "\"";
  const char* cases[][2] = {
      {"not an object", "[]"},
      {"not JSON", "{\"device_id\":"},
      {"trailing characters", "{}x"},
      {"two objects", "{} {}"},
      {"device_id twice", R"({"device_id":null,"device_id":null})"},
      {"tokens twice", R"({"tokens":null,"tokens":null})"},
      {"access twice", R"({"tokens":{"access":"a","access":"b","refresh":"r"}})"},
      {"tokens without refresh", R"({"tokens":{"access":"a"}})"},
      {"tokens not an object", R"({"tokens":"a"})"},
      {"access not text", R"({"tokens":{"access":1,"refresh":"r"}})"},
      {"device id no UUID", R"({"device_id":"abc"})"},
      {"device id a number", R"({"device_id":5})"},
      {"deks_by_user null", R"({"deks_by_user":null})"},
      {"deks_by_user an array", R"({"deks_by_user":[]})"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(read_vault_record(text).has_value()) << name;
  }
  const char* dek_cases[][2] = {
      {"user no UUID", R"({"nope":{}})"},
      {"user value not an object", "{U:[1]}"},
      {"fraction version", R"({U:{"1.5":[1]}})"},
      {"word version", R"({U:{"x":[1]}})"},
      {"plus sign", R"({U:{"+1":[1]}})"},
      {"empty version", R"({U:{"":[1]}})"},
      {"lone minus", R"({U:{"-":[1]}})"},
      {"version past 32 bits", R"({U:{"2147483648":[1]}})"},
      {"version below 32 bits", R"({U:{"-2147483649":[1]}})"},
      {"byte 256", R"({U:{"1":[256]}})"},
      {"negative byte", R"({U:{"1":[-1]}})"},
      {"fractional byte", R"({U:{"1":[1.5]}})"},
      {"text byte", R"({U:{"1":["1"]}})"},
      {"bytes not an array", R"({U:{"1":"AAEC"}})"},
  };
  for (const auto& [name, inner] : dek_cases) {
    std::string deks = inner;
    if (auto at = deks.find('U'); at != std::string::npos && deks[at + 1] == ':') deks.replace(at, 1, u);
    EXPECT_FALSE(read_vault_record("{\"deks_by_user\":" + deks + "}").has_value()) << name;
  }
}

}  // namespace
}  // namespace sorvane::vault

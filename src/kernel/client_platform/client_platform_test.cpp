#include "kernel/client_platform/client_platform.hpp"

#include <gtest/gtest.h>

namespace sorvane::client_platform {
namespace {

StoredValue text(std::string s) { return {ValueType::text, std::move(s)}; }
StoredValue dword(std::uint32_t v) {
  return {ValueType::dword, std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}};
}

TEST(ClientPlatform, DescribesTheBuildFromTheVersionKey) {
  struct Case {
    const char* name;
    std::optional<OsVersionKey> key;
    const char* os_version;
  } cases[] = {
      {"build and revision", OsVersionKey{text("19045"), dword(5247)}, "Windows 10 19045.5247"},
      {"first build of 11, no revision", OsVersionKey{text("22000"), std::nullopt}, "Windows 11 22000"},
      {"last build of 10", OsVersionKey{text("21999"), std::nullopt}, "Windows 10 21999"},
      {"big-endian revision is swapped",
       OsVersionKey{text("22631"), StoredValue{ValueType::dword_big_endian, std::string("\x00\x00\x12\x8f", 4)}},
       "Windows 11 22631.4751"},
      {"revision stored as text is ignored", OsVersionKey{text("22631"), text("4751")}, "Windows 11 22631"},
      {"revision of the wrong size is ignored",
       OsVersionKey{text("22631"), StoredValue{ValueType::qword, std::string(8, '\x01')}}, "Windows 11 22631"},
      {"expandable text build", OsVersionKey{StoredValue{ValueType::expandable_text, "19045"}, std::nullopt},
       "Windows 10 19045"},
      {"surrounding unicode space and a plus", OsVersionKey{text("\xc2\xa0 +19045\t\xe3\x80\x80"), dword(1)},
       "Windows 10 19045.1"},
      {"build not digits", OsVersionKey{text("abc"), dword(1)}, "Windows"},
      {"build overflows 32 bits", OsVersionKey{text("4294967296"), std::nullopt}, "Windows"},
      {"largest 32-bit build", OsVersionKey{text("4294967295"), std::nullopt}, "Windows 11 4294967295"},
      {"lone plus", OsVersionKey{text("+"), std::nullopt}, "Windows"},
      {"inner space", OsVersionKey{text("190 45"), std::nullopt}, "Windows"},
      {"build stored as a number", OsVersionKey{dword(19045), std::nullopt}, "Windows"},
      {"build missing", OsVersionKey{std::nullopt, dword(3)}, "Windows"},
      {"key not readable", std::nullopt, "Windows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_os(c.key), c.os_version) << c.name;
  }
}

TEST(ClientPlatform, InfoCarriesTheVersionAndUsesTheSource) {
  auto info = client_platform_info([] { return std::optional<OsVersionKey>(OsVersionKey{text("19045"), dword(5247)}); });
  EXPECT_EQ(info, (ClientPlatformInfo{"2.0.18", "Windows 10 19045.5247"}));
  // This platform has no version key: the build is unknown.
  EXPECT_EQ(client_platform_info(), (ClientPlatformInfo{"2.0.18", "Windows"}));
}

}  // namespace
}  // namespace sorvane::client_platform

#include "kernel/ids/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "kernel/ids/uuid_json.hpp"

namespace sorvane::ids {
namespace {

using namespace std::chrono;

bool is_lower_hyphenated(const std::string& text) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

TEST(Uuid, V7LayoutPutsMillisecondsFirstAndSetsVersionAndVariant) {
  std::array<std::uint8_t, 10> ones;
  ones.fill(0xFF);
  std::array<std::uint8_t, 10> zeros{};
  struct Case {
    std::uint64_t ms;
    const std::array<std::uint8_t, 10>* random;
    const char* text;
  } cases[] = {
      {0x0123456789AB, &zeros, "01234567-89ab-7000-8000-000000000000"},
      {0x0123456789AB, &ones, "01234567-89ab-7fff-bfff-ffffffffffff"},
      // Beyond 48 bits the time saturates instead of wrapping to an early id.
      {std::uint64_t{1} << 50, &zeros, "ffffffff-ffff-7000-8000-000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uuid_v7_from(c.ms, *c.random).to_string(), c.text) << c.ms;
  }
}

TEST(Uuid, FreshIdsCarryVersionVariantAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto v4 = new_uuid_v4();
    auto v7 = new_uuid_v7();
    EXPECT_EQ(v4.bytes()[6] >> 4, 4);
    EXPECT_EQ(v7.bytes()[6] >> 4, 7);
    EXPECT_EQ(v4.bytes()[8] & 0xC0, 0x80);
    EXPECT_EQ(v7.bytes()[8] & 0xC0, 0x80);
    seen.insert(v4.to_string());
    seen.insert(v7.to_string());
  }
  EXPECT_EQ(seen.size(), 128u);
}

TEST(Uuid, V7SortsByTimeAndClampsTimesBeforeTheEpoch) {
  auto t = system_clock::time_point{} + milliseconds(1'700'000'000'000);
  EXPECT_LT(new_uuid_v7(t).to_string(), new_uuid_v7(t + milliseconds(1)).to_string());
  auto early = new_uuid_v7(system_clock::time_point{} - hours(1));
  EXPECT_EQ(early.to_string().substr(0, 13), "00000000-0000");
}

TEST(Uuid, GeneratorKeepsIdsIncreasingWithinAndAcrossMilliseconds) {
  UuidV7Generator generator;
  std::string last;
  // Many ids in one millisecond, a clock that steps back, then a later time.
  const std::uint64_t times[] = {1000, 1000, 1000, 1000, 999, 1000, 1001, 5000};
  for (std::uint64_t ms : times) {
    for (int i = 0; i < 200; ++i) {
      auto id = generator.next(ms);
      EXPECT_EQ(id.bytes()[6] >> 4, 7);
      EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
      std::string text = id.to_string();
      EXPECT_LT(last, text) << ms;
      last = text;
    }
  }
  // A later millisecond starts again from its own time.
  EXPECT_EQ(last.substr(0, 13), "00000000-1388");
}

TEST(Uuid, ProcessIdsKeepIncreasing) {
  std::string last;
  for (int i = 0; i < 1000; ++i) {
    std::string text = new_uuid_v7().to_string();
    EXPECT_LT(last, text);
    last = text;
  }
}

TEST(Uuid, ReadsEveryStandardFormAndWritesOne) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",     "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",         "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f << ": " << u.error();
    EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << f;
  }
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid().is_nil());

  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e55044", "invalid length: expected length 32 for simple format, found 8"},
      {"67e55044-10b1", "invalid group count: expected 5, found 2"},
      {"67e5504x-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `x` at 8"},
      {"67e550441-0b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 9"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cz}", "invalid character: found `z` at 37"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xc3\xa9", "invalid character: found `\xc3\xa9` at 35"},
  };
  for (const Case& c : cases) {
    auto u = Uuid::parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error(), c.reason) << c.text;
  }

  EXPECT_EQ(json::from_value<Uuid>(json::Value(5)).error().text(), "invalid type: integer `5`, expected a formatted UUID string");
  EXPECT_EQ(json::from_value<Uuid>(json::Value("ab")).error().text(),
            "UUID parsing failed: invalid length: expected length 32 for simple format, found 2");
  EXPECT_EQ(json::decode<Uuid>(R"("67e55044-10b1")").error().text(),
            "UUID parsing failed: invalid group count: expected 5, found 2 at line 1 column 15");
  auto u = json::from_value<Uuid>(json::Value("67E5504410B1426F9247BB680E5FE0C8"));
  ASSERT_TRUE(u);
  EXPECT_EQ(json::encode(*u), R"("67e55044-10b1-426f-9247-bb680e5fe0c8")");
}


TEST(Uuid, ClientSessionIdIsOneV7TextForTheProcess) {
  const std::string& id = client_session_id();
  EXPECT_TRUE(is_lower_hyphenated(id)) << id;
  EXPECT_EQ(id[14], '7');
  EXPECT_EQ(&client_session_id(), &id);
  EXPECT_EQ(client_session_id(), id);
}

// Vectors from an independent implementation: uuid_v5_vectors.py beside
// this file prints them.
TEST(Uuid, V5MatchesAnIndependentImplementation) {
  const Uuid oid = *Uuid::parse("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  const Uuid x500 = *Uuid::parse("6ba7b814-9dad-11d1-80b4-00c04fd430c8");
  struct Case {
    Uuid ns;
    std::string_view name;
    std::string_view id;
  };
  const Case cases[] = {
      {kNamespaceDns, "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {kNamespaceUrl, "https://example.com/a?b=c", "c33ae727-a88e-54fd-83c1-eb80bc195938"},
      {oid, "", "0a68eb57-c88a-5f34-9e9d-27f85e68af4f"},
      {x500, "\xe7\xbc\x96\xe8\xbe\x91\xe5\x99\xa8", "675a8d15-f126-5a72-b0f3-ed987efbac7b"},
  };
  for (const Case& c : cases) EXPECT_EQ(uuid_v5(c.ns, c.name).to_string(), c.id) << c.name;
}

}  // namespace
}  // namespace sorvane::ids

#include "kernel/toml/writer.hpp"

#include "kernel/toml/random_document.hpp"
#include "kernel/toml/same_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace sorvane::toml_io {
namespace {

std::string written(const Table& t) {
  auto text = write(t);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text.value_or("");
}

TEST(TomlWriter, PlainKeysFirstThenTablesInTheirOrder) {
  Table root;
  Table& b = root.table("b");
  b.set("x", 120.0);
  b.set("n", 1);
  b.table("sub").set("k", "v");
  b.set("after", true);
  root.table("a");  // empty: its header alone
  Table& holder = root.table("holder");  // only sub-tables: no header of its own
  holder.table("u1").set("active_root", "C:\\shots");
  root.push_table("list").set("id", "1");
  root.push_table("list");
  root.set("kept", 1);
  EXPECT_EQ(written(root),
            "kept = 1\n"
            "\n[b]\nx = 120.0\nn = 1\nafter = true\n"
            "\n[b.sub]\nk = \"v\"\n"
            "\n[a]\n"
            "\n[holder.u1]\nactive_root = \"C:\\\\shots\"\n"
            "\n[[list]]\nid = \"1\"\n"
            "\n[[list]]\n");
}

TEST(TomlWriter, QuotesKeysAndEscapesStrings) {
  Table root;
  root.set("bare-Key_1", "tab\there \"q\" back\\slash \x01 \x7f é");
  root.set("", "");
  root.set("a.b", 1);
  root.table("user id").set("设置", false);
  EXPECT_EQ(written(root),
            "bare-Key_1 = \"tab\\there \\\"q\\\" back\\\\slash \\u0001 \\u007F é\"\n"
            "\"\" = \"\"\n"
            "\"a.b\" = 1\n"
            "\n[\"user id\"]\n\"设置\" = false\n");
}

TEST(TomlWriter, NumbersKeepTheirKind) {
  const struct {
    double x;
    const char* text;
  } cases[] = {{1.0, "1.0"}, {0.85, "0.85"}, {-0.0, "-0.0"}, {1e21, "1e+21"}, {5e-324, "5e-324"},
               {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"}};
  for (const auto& c : cases) {
    std::string out;
    append_float(out, c.x);
    EXPECT_EQ(out, c.text);
  }
}

TEST(TomlWriter, RefusesWhatCannotBeRead) {
  Table bad_string;
  bad_string.set("k", std::string("\xff"));
  EXPECT_FALSE(write(bad_string).has_value());
  Table bad_key;
  bad_key.table(std::string("\xc3")).set("k", 1);
  EXPECT_FALSE(write(bad_key).has_value());
  Table twice;
  twice.set("k", 1);
  twice.table("k");
  EXPECT_EQ(write(twice).error().message, "a key stands twice in one table");
}

TEST(TomlWriter, KeptValuesComeBackTheSame) {
  auto parsed = parse(R"(top = 1
arr = [1, [2.5, "x"], { a = { b = 1979-05-27T07:32:00.5-07:00 } }, []]
[t.u."v w"]
x = 07:32:00
[[aot]]
n = 1
[aot.sub]
m = 1979-05-27
[[aot]]
inline = { q = [ { z = 1 } ] }
)");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  auto text = write(Table::from(*parsed));
  ASSERT_TRUE(text.has_value());
  auto back = parse(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << *text;
  EXPECT_TRUE(same_values(*parsed, *back)) << *text;
}

TEST(TomlReader, MalformedTimeIsRefusedNotTrusted) {
  using namespace std::string_view_literals;
  auto parsed = parse("k = 1979-05-27T\0V:32:00Z\n"sv);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().line, 1u);
  // An accented letter where the reader looks for white space.
  EXPECT_FALSE(parse("k = 1979-05-27T02:00Z\x1b\xc3\xa9 = 1\n"sv).has_value());
  auto fine = parse("k = \"\xc3\xa9\" # caf\xc3\xa9\n"sv);
  ASSERT_TRUE(fine.has_value());
}

// Every document the writer produces reads back to the values it was given.
TEST(TomlWriter, RandomDocumentsReadBackTheSame) {
  std::mt19937 engine(20240611);
  testing::RandomDocument doc([&] { return engine(); });
  for (int i = 0; i < 3000; ++i) {
    toml::table original = doc.table();
    auto text = write(Table::from(original));
    ASSERT_TRUE(text.has_value()) << text.error().message;
    auto back = parse(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message << " at " << back.error().line << ":"
                                  << back.error().column << "\n"
                                  << *text;
    ASSERT_TRUE(same_values(original, *back)) << *text;
  }
}

}  // namespace
}  // namespace sorvane::toml_io

#include "kernel/sqlite_migrator/catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::migrator {
namespace {

using Catalog = std::vector<MigrationCatalogEntry>;

MigrationCatalogEntry entry(std::int64_t version, std::string_view name, std::string_view sql, bool pre = false) {
  return {.name = name, .sql = sql, .version = version, .pre_ledger = pre};
}

constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS t (x INTEGER);";
const std::string kLongInsert = "INSERT INTO t VALUES ('" + [] {
  std::string s;
  for (int i = 0; i < 100; ++i) s += "é";
  return s;
}() + "');";

struct ValidationCase {
  const char* what;
  Catalog catalog;
  std::string message;  // empty: valid
};

TEST(ValidateCatalog, EachRuleAndItsText) {
  const std::vector<ValidationCase> cases = {
      {"a plausible catalog", {entry(1, "V1__a", kCreate, true), entry(2, "V2__b", kCreate, true),
                               entry(11, "V11__c", "ALTER TABLE t ADD COLUMN y;"), entry(20, "V20__d", "DROP TABLE t;")}, ""},
      {"empty", {}, "migration catalog is empty"},
      {"zero version", {entry(0, "V0__a", kCreate)}, "migration version must be positive, got 0"},
      {"negative version", {entry(1, "V1__a", kCreate), entry(-5, "V5__a", kCreate)},
       "migration version must be positive, got -5"},
      {"version checked before name", {entry(0, "", "")}, "migration version must be positive, got 0"},
      {"blank name", {entry(3, " \t\n", kCreate)}, "migration 3 has an empty name"},
      {"name of Unicode spaces", {entry(3, "\u3000\u00a0", kCreate)}, "migration 3 has an empty name"},
      {"blank sql", {entry(3, "V3__x", "\n  \r\n")}, "migration 3 (V3__x) has empty SQL"},
      {"repeated version", {entry(3, "V3__a", kCreate), entry(3, "V3__b", kCreate)},
       "migration catalog must be strictly increasing; 3 follows 3"},
      {"decreasing version", {entry(5, "V5__a", kCreate), entry(4, "V4__b", kCreate)},
       "migration catalog must be strictly increasing; 4 follows 5"},
      {"gaps are fine", {entry(1, "V1__a", kCreate), entry(7, "V7__b", kCreate), entry(300, "V300__c", kCreate)}, ""},
      {"pre_ledger after a regular entry", {entry(1, "V1__a", kCreate), entry(2, "V2__b", kCreate, true)},
       "pre_ledger migration 2 (V2__b) follows a regular migration"},
      {"lower case, spaced words",
       {entry(1, "V1__a", "create   unique\tindex  if not   exists i\n  on t (x);\n", true)}, ""},
      {"create index and comments",
       {entry(1, "V1__a", "-- index; for lookups\nCREATE INDEX IF NOT EXISTS i ON t (x);\n-- trailing\n", true)}, ""},
      {"create without IF NOT EXISTS", {entry(1, "V1__a", "CREATE TABLE t (\n  x INTEGER\n);", true)},
       "pre_ledger migration 1 (V1__a) has a non-idempotent statement: CREATE TABLE t ( x INTEGER );"},
      {"second statement is the bad one",
       {entry(1, "V1__a", "CREATE TABLE IF NOT EXISTS t (x);\ndrop table t;\n", true)},
       "pre_ledger migration 1 (V1__a) has a non-idempotent statement: drop table t;"},
      {"shows at most 80 characters", {entry(2, "V2__a", kLongInsert, true)},
       "pre_ledger migration 2 (V2__a) has a non-idempotent statement: " + kLongInsert.substr(0, 23 + 57 * 2)},
      {"regular entries may be anything", {entry(1, "V1__a", "DELETE FROM t;")}, ""},
  };
  for (const auto& c : cases) {
    auto result = validate_migration_catalog(c.catalog);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    } else {
      EXPECT_EQ(result.has_value() ? std::string("(valid)") : result.error(), c.message) << c.what;
    }
  }
}

struct SplitCase {
  const char* what;
  std::string sql;
  std::vector<std::string> statements;
};

TEST(SplitStatements, CutsAtLinesEndingInSemicolon) {
  using V = std::vector<std::string>;
  const std::vector<SplitCase> cases = {
      {"empty", "", V{}},
      {"two statements", "CREATE TABLE a (x);\nCREATE TABLE b (y);\n", V{"CREATE TABLE a (x);\n", "CREATE TABLE b (y);\n"}},
      {"CRLF and trailing blanks go", "CREATE TABLE a (x);  \r\nSELECT 1;\t\r\n", V{"CREATE TABLE a (x);\n", "SELECT 1;\n"}},
      {"Unicode trailing space", "SELECT 1;\u3000\nSELECT 2;", V{"SELECT 1;\n", "SELECT 2;\n"}},
      {"indent and lone CR stay", "  SELECT\r1;", V{"  SELECT\r1;\n"}},
      {"comment line with semicolon ends nothing",
       "-- lead;\nCREATE TABLE a (\n  x INTEGER\n);\n", V{"-- lead;\nCREATE TABLE a (\n  x INTEGER\n);\n"}},
      {"semicolon inside a line ends nothing", "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)\nSELECT 1;",
       V{"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)\nSELECT 1;\n"}},
      {"last statement without semicolon", "CREATE TABLE a (x);\nSELECT 1", V{"CREATE TABLE a (x);\n", "SELECT 1\n"}},
      {"trailing comments form a statement", "SELECT 1;\n-- done\n", V{"SELECT 1;\n", "-- done\n"}},
      {"trailing blank lines do not", "SELECT 1;\n\n   \n", V{"SELECT 1;\n"}},
      {"blank lines stay inside a statement", "SELECT\n\n1;", V{"SELECT\n\n1;\n"}},
      {"multi-line trigger is cut at its inner statement",
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  UPDATE t SET x = 1;\nEND;\n",
       V{"CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  UPDATE t SET x = 1;\n", "END;\n"}},
      {"one-line trigger body stays whole", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET x = 1; END;\n",
       V{"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET x = 1; END;\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sql_statements(c.sql), c.statements) << c.what;
}

TEST(NormalizeStatement, JoinsTrimmedCodeLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE TABLE a (\n  x INTEGER, -- note\n  y TEXT\n);\n", "CREATE TABLE a ( x INTEGER, -- note y TEXT );"},
      {"-- only\n\n   -- more\n", ""},
      {"\tSELECT  1 ;\r\n", "SELECT  1 ;"},
      {"  -- c\n\u00a0SELECT 1;\u2003", "SELECT 1;"},
      {"", ""},
  };
  for (const auto& [statement, normalized] : cases) EXPECT_EQ(normalize_sql_statement(statement), normalized) << statement;
}

TEST(Checksum, Sha256OfTextWithLfLineEnds) {
  EXPECT_EQ(migration_checksum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(migration_checksum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string lf = "CREATE TABLE a (x);\n-- note\nSELECT 1;\n";
  EXPECT_EQ(migration_checksum("CREATE TABLE a (x);\r\n-- note\r\nSELECT 1;\r\n"), migration_checksum(lf));
  EXPECT_NE(migration_checksum("CREATE TABLE a (x);\n-- note!\nSELECT 1;\n"), migration_checksum(lf))
      << "comments are part of the hashed text";
  EXPECT_NE(migration_checksum("a\rb"), migration_checksum("a\nb")) << "a lone CR stays";
  EXPECT_NE(migration_checksum("a\rb"), migration_checksum("ab"));
  EXPECT_NE(migration_checksum("a\r\r\nb"), migration_checksum("a\nb")) << "only the CR right before LF goes";
}

TEST(MigrationErrorForm, DisplaysTheCause) {
  MigrationError invalid(InvalidMigration{"migration scope is empty"});
  EXPECT_TRUE(invalid.is_invalid());
  EXPECT_EQ(invalid.database(), nullptr);
  EXPECT_EQ(invalid.display(), "migration scope is empty");

  MigrationError database(db::Error{.code = 1, .extended_code = 1, .message = "no such table: t"});
  EXPECT_FALSE(database.is_invalid());
  ASSERT_NE(database.database(), nullptr);
  EXPECT_EQ(database.display(), "no such table: t");
}

}  // namespace
}  // namespace sorvane::migrator

#pragma once

// Migration catalogs: the numbered SQL scripts a feature compiles in to
// evolve its part of the account database, and the pure rules on them
// (validation, statement cutting, checksums). Running them is migrator.hpp.
//
//   constexpr migrator::MigrationCatalogEntry kCalendarMigrations[] = {
//       {.name = "V13__usage_credit_span_index", .sql = kV13, .version = 13},
//       ...
//   };

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/db/error.hpp"

namespace sorvane::migrator {

struct MigrationCatalogEntry {
  std::string_view name;  // "V<version>__<snake_case description>"
  std::string_view sql;   // one or more statements; never edited once released
  std::int64_t version = 0;
  // Predates the ledger: only idempotent CREATE ... IF NOT EXISTS, and all
  // such entries come first.
  bool pre_ledger = false;
};

// The scope or catalog broke a rule; nothing touched the database.
struct InvalidMigration {
  std::string message;
};

class MigrationError {
 public:
  MigrationError(db::Error error) : cause_(std::move(error)) {}
  MigrationError(InvalidMigration invalid) : cause_(std::move(invalid)) {}

  bool is_invalid() const { return std::holds_alternative<InvalidMigration>(cause_); }
  // The access layer's failure, passed on unchanged; null for an invalid catalog.
  const db::Error* database() const { return std::get_if<db::Error>(&cause_); }
  // The rule's text; null for a database failure.
  const std::string* invalid() const {
    const auto* invalid = std::get_if<InvalidMigration>(&cause_);
    return invalid ? &invalid->message : nullptr;
  }
  // The access layer's message, or the rule's text.
  const std::string& display() const { return database() ? database()->message : *invalid(); }

 private:
  std::variant<db::Error, InvalidMigration> cause_;
};

// Nothing, or the message of the first broken rule.
std::expected<void, std::string> validate_migration_catalog(std::span<const MigrationCatalogEntry> catalog);

// The statements of one script, each with its comment lines and line ends.
// A statement ends at a code line whose last character is ";"; a semicolon
// inside a line ends nothing, so a trigger body goes on one line.
std::vector<std::string> split_sql_statements(std::string_view sql);

// The statement's code lines, trimmed and joined by single spaces; empty
// when it holds only comments and blank lines.
std::string normalize_sql_statement(std::string_view statement);

// SHA-256 of the script with CRLF turned into LF, as 64 lowercase hex digits.
std::string migration_checksum(std::string_view sql);

// True when the text is empty or only (Unicode) white space.
bool is_blank(std::string_view text);

}  // namespace sorvane::migrator

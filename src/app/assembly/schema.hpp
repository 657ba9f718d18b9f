#pragma once
// The feature tables that every sign-in brings up to date in the account
// database: each script runs statement by statement, outside a transaction,
// and every statement is conditional, so running it again changes nothing.
// Each feature's script keeps the cutting rule it was written for.

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/db/pool.hpp"
#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::assembly {

// Cuts at every ";" (the local user store's preferences script).
std::vector<std::string> split_at_every_semicolon(std::string_view script);
// A statement ends at a line that ends with ";" once trailing white space is
// gone; a comment line is no different (activity tags, calendar).
std::vector<std::string> split_at_line_semicolons(std::string_view script);
// As above, except that a comment line never ends a statement (notes and
// toolbox).
std::vector<std::string> split_schema_statements(std::string_view script);

// The statements of each feature, in the order they run.
std::span<const std::string> pixelart_statements();
std::span<const std::string> local_user_store_statements();
std::span<const std::string> activity_tag_statements();
std::span<const std::string> notes_statements();
std::span<const std::string> toolbox_statements();
// The nine calendar scripts, one list each, in order.
std::span<const std::vector<std::string>> calendar_scripts();
// Scope "calendar", versions 13 to 15.
inline constexpr std::string_view kCalendarScope = "calendar";
std::span<const migrator::MigrationCatalogEntry> calendar_migration_catalog();

// The scripts' texts, for the benchmark that runs them raw.
std::string_view local_user_preferences_script();
std::string_view activity_tag_schema_script();
std::string_view notes_schema_script();
std::string_view toolbox_schema_script();
std::span<const std::string> calendar_script_texts();

// Runs the statements one by one on one pooled connection; stops at the
// first failure, keeping what ran before it.
boost::asio::awaitable<db::Result<void>> run_statements(const db::Pool& pool, std::span<const std::string> statements);

// Adds the column when the table lacks it; see focus::db::add_column_if_missing.
boost::asio::awaitable<db::Result<void>> add_column_if_missing(const db::Pool& pool, std::string_view table,
                                                               std::string_view column, std::string_view declaration);

}  // namespace sorvane::assembly

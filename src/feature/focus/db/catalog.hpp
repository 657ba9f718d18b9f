#pragma once
// The focus migration catalog of the account database ("data.db", scope
// "focus"). Entries are never edited once released: a schema change is a new
// entry with a higher version, appended to the list in catalog.cpp.

#include <span>
#include <string_view>

#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::focus::db {

inline constexpr std::string_view kFocusScope = "focus";

// In version order.
std::span<const migrator::MigrationCatalogEntry> focus_migration_catalog();

}  // namespace sorvane::focus::db

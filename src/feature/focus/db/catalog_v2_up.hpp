#pragma once

// The focus catalog's entries after the first: versions 2, 7, 11, 12 and 16
// to 20, in order. A released entry is never edited; a schema change is a
// new version at the end.

#include <span>

#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::focus::db {

std::span<const migrator::MigrationCatalogEntry> focus_catalog_after_v1();

}  // namespace sorvane::focus::db

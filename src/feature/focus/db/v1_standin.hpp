#pragma once

// The first focus catalog entry, as the account database's opener will
// provide it. Kept here only until that opener lands; then its own entry
// takes this one's place in `focus_catalog`.

#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::focus::db {

const migrator::MigrationCatalogEntry& focus_catalog_v1();

}  // namespace sorvane::focus::db

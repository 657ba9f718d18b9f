#pragma once
// The database tests' temporary folders are the shared ones.

#include "kernel/fs/testing.hpp"

namespace sorvane::db::testing {

using fs::testing::TempDir;

}  // namespace sorvane::db::testing

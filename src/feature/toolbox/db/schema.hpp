#pragma once
// The toolbox's tables in the account database, created by one idempotent
// script at every sign-in.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "kernel/db/pool.hpp"

namespace sorvane::toolbox {

extern const std::string_view kToolboxSchemaScript;

// Cuts a schema script into statements: comment lines (two hyphens after
// optional white space) and blank lines never end a statement; any other
// line ending in ";" does. Each statement trimmed, empty ones dropped.
std::vector<std::string> split_schema_statements(std::string_view script);

// Runs the toolbox script statement by statement, each on its own; stops at
// the first failure (what ran before stays).
boost::asio::awaitable<db::Result<void>> run_toolbox_schema(const db::Pool& pool);

}  // namespace sorvane::toolbox

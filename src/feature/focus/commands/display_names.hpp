#pragma once

#include <expected>
#include <map>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/command_error.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::focus::commands {

// Every application the account database knows, with its display name:
// the local profile's, else the stored one, else the id.
boost::asio::awaitable<std::expected<std::map<std::string, std::string>, CommandError>> load_app_display_names(
    const sorvane::db::Pool& pool);

}  // namespace sorvane::focus::commands

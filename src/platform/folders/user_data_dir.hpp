#pragma once
// The folder of one account's local data.

#include <filesystem>
#include <optional>

#include "kernel/ids/uuid.hpp"
#include "platform/folders/known_folders.hpp"

namespace sorvane::platform {

// The local application folder, "users", then the user id as lower-case
// hyphenated text; none when the local application-data folder cannot be
// resolved. Creates nothing.
std::optional<std::filesystem::path> user_data_dir(const KnownFolders& folders, const ids::Uuid& user);

}  // namespace sorvane::platform

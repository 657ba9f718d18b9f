#include "platform/folders/user_data_dir.hpp"

namespace sorvane::platform {

std::optional<std::filesystem::path> user_data_dir(const KnownFolders& folders, const ids::Uuid& user) {
  auto root = folders.local_app_dir();
  if (!root) return std::nullopt;
  return *root / "users" / user.to_string();
}

}  // namespace sorvane::platform

#include "lib/context/plugin_access.hpp"

namespace sorvane::context {

std::expected<void, std::string> check_plugin_command(const ApplicationContext& app_context, std::string_view key,
                                                      std::string_view window) {
  auto matched = app_context.authority.resolve(CommandCall{key, std::nullopt, window, window});
  if (!matched) return std::unexpected(std::move(matched.error()));
  return {};
}

}  // namespace sorvane::context

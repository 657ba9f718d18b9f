#include "feature/config/register.hpp"

#include "feature/config/config_file.hpp"

namespace sorvane::config {

void register_config(registry::Feature& f) {
  f.service<ConfigFile>(90, "ConfigFile", [](const registry::SetupInputs& inputs) {
    auto file = std::make_shared<ConfigFile>(config_file_path(inputs.folders), std::make_shared<async::SystemClock>());
    install_ui_language_source(file);
    return file;
  });
}

}  // namespace sorvane::config

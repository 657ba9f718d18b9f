#include "lib/setup/shell_context.hpp"

#include "lib/context/context.hpp"
#include "lib/context/plugin_access.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::setup {
namespace {

class GeneratedContext final : public platform::AppContext {
 public:
  explicit GeneratedContext(context::ApplicationContext record) : record_(std::move(record)) {
    for (const auto& window : record_.config.app.windows) {
      windows_.push_back(platform::WindowConfig{window.label, window.visible});
    }
  }

  std::string_view identifier() const override { return record_.config.identifier; }
  std::string_view product_name() const override { return record_.config.product_name; }
  std::string_view version() const override { return record_.config.version; }
  std::span<const platform::WindowConfig> windows() const override { return windows_; }
  const json::Value* plugin_settings(std::string_view plugin) const override {
    auto found = record_.config.plugins.find(std::string(plugin));
    return found == record_.config.plugins.end() ? nullptr : &found->second;
  }
  bool allows(std::string_view key, std::string_view window) const override {
    return context::check_plugin_command(record_, key, window).has_value();
  }

 private:
  context::ApplicationContext record_;
  std::vector<platform::WindowConfig> windows_;
};

}  // namespace

std::unique_ptr<platform::AppContext> build_shell_context() {
  auto record = context::build_application_context(context::embedded_page_assets());
  if (!record) throw std::runtime_error(record.error().text());
  return std::make_unique<GeneratedContext>(std::move(*record));
}

}  // namespace sorvane::setup

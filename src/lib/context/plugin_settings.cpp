#include "lib/context/plugin_settings.hpp"

namespace sorvane::context {

namespace {

std::string unreadable(std::string_view plugin, std::string_view reason) {
  std::string text = "failed to read the settings of plug-in ";
  text += plugin;
  text += ": ";
  text += reason;
  return text;
}

// `value` at position `index` of an array, or under `key` of an object.
const json::Value* field(const json::Value& value, std::size_t index, std::string_view key) {
  if (const json::Array* array = value.if_array()) return index < array->size() ? &(*array)[index] : nullptr;
  return value.find(key);
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(const PluginSettings& plugins) {
  constexpr std::string_view name = "updater";
  auto entry = plugins.find(std::string(name));
  if (entry == plugins.end()) return std::unexpected(unreadable(name, "no settings"));
  const json::Value& value = entry->second;
  if (!value.is_object() && !value.is_array()) return std::unexpected(unreadable(name, "expected an object or an array"));

  UpdaterSettings settings;
  const json::Value* pubkey = field(value, 1, "pubkey");
  if (pubkey == nullptr || !pubkey->is_string()) {
    return std::unexpected(unreadable(name, "\"pubkey\" is missing or not a text"));
  }
  settings.pubkey = std::string(pubkey->as_string());

  if (const json::Value* endpoints = field(value, 0, "endpoints"); endpoints != nullptr && !endpoints->is_null()) {
    const json::Array* list = endpoints->if_array();
    if (list == nullptr) return std::unexpected(unreadable(name, "\"endpoints\" is not an array"));
    for (const json::Value& item : *list) {
      auto text = item.if_string();
      if (!text) return std::unexpected(unreadable(name, "an endpoint is not a text"));
      auto url = url::Url::parse(*text);
      if (!url) return std::unexpected(unreadable(name, "an endpoint is not a URL: " + url.error()));
      if (url->scheme() != "https") return std::unexpected(unreadable(name, "an endpoint does not use HTTPS"));
      settings.endpoints.push_back(std::move(*url));
    }
  }
  if (const json::Value* windows = field(value, 2, "windows"); windows != nullptr && !windows->is_null()) {
    if (!windows->is_object()) return std::unexpected(unreadable(name, "\"windows\" is not an object"));
    settings.windows = *windows;
  }
  return settings;
}

std::expected<std::vector<std::string>, std::string> read_deep_link_schemes(const PluginSettings& plugins) {
  constexpr std::string_view name = "deep-link";
  auto entry = plugins.find(std::string(name));
  if (entry == plugins.end()) return std::unexpected(unreadable(name, "no settings"));
  if (!entry->second.is_object()) return std::unexpected(unreadable(name, "expected an object"));
  std::vector<std::string> schemes;
  const json::Value* desktop = entry->second.find("desktop");
  if (desktop == nullptr || desktop->is_null()) return schemes;

  auto read_one = [&](const json::Value& description) -> std::expected<void, std::string> {
    if (!description.is_object()) return std::unexpected(unreadable(name, "a protocol description is not an object"));
    const json::Value* list = description.find("schemes");
    if (list == nullptr || list->is_null()) return {};
    if (!list->is_array()) return std::unexpected(unreadable(name, "\"schemes\" is not an array"));
    for (const json::Value& scheme : list->as_array()) {
      auto text = scheme.if_string();
      if (!text) return std::unexpected(unreadable(name, "a scheme is not a text"));
      schemes.emplace_back(*text);
    }
    return {};
  };
  if (const json::Array* descriptions = desktop->if_array()) {
    for (const json::Value& description : *descriptions) {
      if (auto ok = read_one(description); !ok) return std::unexpected(ok.error());
    }
  } else if (auto ok = read_one(*desktop); !ok) {
    return std::unexpected(ok.error());
  }
  return schemes;
}

}  // namespace sorvane::context

#pragma once
// Reading the plug-ins' entries of the shell configuration, as each plug-in
// does when the shell starts it. A plug-in whose entry does not read stops
// the start; the error names the plug-in.

#include "kernel/url/url.hpp"
#include "lib/context/settings.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::context {

// The updater's settings: an object, or an array holding endpoints, public
// key and installer settings in that order. Keys it does not know are
// ignored. A stand-in for the update runtime's own plug-in: it knows none of
// the switches that relax the transport checks, so every endpoint must use
// HTTPS.
struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  std::optional<json::Value> windows;  // the installer settings, in the plug-in's own form
};
std::expected<UpdaterSettings, std::string> read_updater_settings(const PluginSettings& plugins);

// The URL schemes the deep-link plug-in takes from the command line:
// "desktop" is one description or an array of them, each listing "schemes".
std::expected<std::vector<std::string>, std::string> read_deep_link_schemes(const PluginSettings& plugins);

}  // namespace sorvane::context

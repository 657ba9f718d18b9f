#pragma once
// The application context: the one record, made of constants, from which
// the desktop shell starts. It names the application, declares the main
// window, carries the security, build, bundle and plug-in settings, owns the
// embedded pages and the command authority. Start-up builds it once on a
// thread of its own; nothing changes it afterwards.

#include "kernel/version/version.hpp"
#include "lib/context/authority.hpp"
#include "lib/context/icon.hpp"
#include "lib/context/page_assets.hpp"
#include "lib/context/settings.hpp"

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::context {

// The labels of the application's eight windows, in byte order. Each window
// shows its own page of web/ ("/index.html" for "main", "/tray.html" for
// "tray-menu", "/<label>.html" for the others).
inline constexpr std::array<std::string_view, 8> kWindowLabels = {
    "alert-popup", "floating", "interaction-bubble", "main", "toolbox", "topbar", "tray-menu", "updating"};

struct PackageIdentity {
  std::string name;
  version::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view build_package_name;
  bool operator==(const PackageIdentity&) const = default;
};

struct ApplicationContext {
  ShellConfig config;
  PackageIdentity package;
  std::optional<std::vector<std::uint8_t>> app_icon_bytes;
  std::optional<IconImage> default_window_icon;
  std::optional<IconImage> tray_icon;
  CommandAuthority authority;
  // The pages talk to the shell directly, with no isolating page between.
  std::unique_ptr<const PageAssetProvider> assets;
  std::optional<std::vector<std::string_view>> plugin_page_scripts;
};

// The place and the parser's reason of a constant that did not parse.
struct ContextError {
  std::string where;
  std::string reason;
  std::string text() const { return where + ": " + reason; }
};

// The constants that are parsed while the record is built. Only tests pass
// others, to see a broken constant stop the start.
struct ContextConstants {
  std::string_view version_text = "2.0.18";
  std::string_view dev_url = "http://127.0.0.1:1420/";
  std::span<const std::string_view> window_labels = kWindowLabels;
};

// The record, built in one pass from constants and the page assets.
std::expected<ApplicationContext, ContextError> build_application_context(PageAssetTable assets,
                                                                          const ContextConstants& constants = {});

// Builds the record on a thread with an 8 MiB stack and hands it back; the
// error text when the build failed or threw, or the thread could not start.
std::expected<ApplicationContext, std::string> build_on_context_thread(PageAssetTable assets,
                                                                       const ContextConstants& constants = {});

// What start-up calls, once, before the shell exists: the record from the
// embedded pages. When it cannot be built, writes one line on standard error
// and ends the process with exit code 101.
ApplicationContext create_application_context(PageAssetTable assets = embedded_page_assets(),
                                              const ContextConstants& constants = {});

// The embedded page that a window shows.
std::string page_of_window(std::string_view label);

}  // namespace sorvane::context

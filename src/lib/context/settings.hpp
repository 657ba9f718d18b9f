#pragma once
// The sections of the shell configuration: windows, security, build, bundle
// and plug-in settings. Plain data, fixed when the context is built.

#include "kernel/json/value.hpp"
#include "kernel/url/url.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace sorvane::context {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// Where a window's web view takes its page from.
struct WindowUrl {
  enum class Kind : std::uint8_t { external, app_page, custom_scheme };
  Kind kind = Kind::app_page;
  std::string value = "index.html";
  bool operator==(const WindowUrl&) const = default;
};

struct MonitorMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorMargin&) const = default;
};

struct ButtonPosition {
  double x = 0;
  double y = 0;
  bool operator==(const ButtonPosition&) const = default;
};

enum class WindowTheme : std::uint8_t { light, dark };
enum class TitleBarStyle : std::uint8_t { visible, transparent, overlay };
enum class BackgroundThrottling : std::uint8_t { disabled, suspend, throttle };
enum class ScrollBarStyle : std::uint8_t { standard, fluent_overlay };

// One window the shell creates by itself. Each member starts at the shell's
// default; sizes and positions are logical pixels.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;  // the shell's own handling of dropped files
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<std::variant<bool, MonitorMargin>> keep_inside_monitor;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Window";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_class_name;
  std::optional<WindowTheme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<ButtonPosition> window_buttons_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<json::Value> window_effects;  // in the shell's own form
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<url::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const WindowSettings&) const = default;
};

// A content security policy: one text, or directives by name with their
// sources in order.
using CspPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

struct AllowDenyPaths {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const AllowDenyPaths&) const = default;
};

struct FileProtocol {
  std::variant<std::vector<std::string>, AllowDenyPaths> path_scope;
  bool enabled = false;
  bool operator==(const FileProtocol&) const = default;
};

struct DirectMessages {
  bool operator==(const DirectMessages&) const = default;
};
struct IsolatedMessages {
  std::string isolation_page;
  bool operator==(const IsolatedMessages&) const = default;
};

struct ExtraResponseHeaders {
  std::optional<std::string> access_control_allow_credentials;
  std::optional<std::string> access_control_allow_headers;
  std::optional<std::string> access_control_allow_methods;
  std::optional<std::string> access_control_expose_headers;
  std::optional<std::string> access_control_max_age;
  std::optional<std::string> cross_origin_embedder_policy;
  std::optional<std::string> cross_origin_opener_policy;
  std::optional<std::string> cross_origin_resource_policy;
  std::optional<std::string> permission_policy;
  std::optional<std::string> service_worker_allowed;
  std::optional<std::string> timing_allow_origin;
  std::optional<std::string> x_content_type_options;
  std::optional<std::string> shell_custom;
  bool operator==(const ExtraResponseHeaders&) const = default;
};

struct SecuritySettings {
  std::optional<CspPolicy> content_security_policy;
  std::optional<CspPolicy> dev_content_security_policy;
  bool freeze_object_prototype = false;
  // On (true) or the listed directives: sent exactly as configured.
  std::variant<bool, std::vector<std::string>> fixed_policy_directives = false;
  FileProtocol file_protocol;
  std::variant<DirectMessages, IsolatedMessages> message_pattern;
  std::vector<json::Value> capability_entries;
  std::optional<ExtraResponseHeaders> extra_response_headers;

  bool operator==(const SecuritySettings&) const = default;
};

struct AppSection {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool operator==(const AppSection&) const = default;
};

struct BuildSettings {
  std::optional<url::Url> dev_url;
  // A URL, or a folder of built pages kept exactly as written.
  std::optional<std::variant<url::Url, std::string>> frontend_dist;
  bool operator==(const BuildSettings&) const = default;
};

struct WebviewInstallMode {
  enum class Kind : std::uint8_t { download_bootstrapper, embed_bootstrapper, offline_installer, fixed_runtime, skip };
  Kind kind = Kind::download_bootstrapper;
  bool silent = true;
  bool operator==(const WebviewInstallMode&) const = default;
};

struct WindowsBundleSettings {
  WebviewInstallMode webview_install_mode;
  bool operator==(const WindowsBundleSettings&) const = default;
};

struct BundleSettings {
  bool active = false;
  std::vector<std::string> icons;
  bool use_local_tools_dir = false;
  WindowsBundleSettings windows;
  bool operator==(const BundleSettings&) const = default;
};

// Each plug-in's settings under its exact name; no order.
using PluginSettings = std::unordered_map<std::string, json::Value>;

struct ShellConfig {
  std::optional<std::string> schema;
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  AppSection app;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;

  bool operator==(const ShellConfig&) const = default;
};

}  // namespace sorvane::context

#include "lib/context/context.hpp"

#include "platform/folders/known_folders.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <source_location>

namespace sorvane::context {

namespace {

constexpr std::string_view kProductName = "Sorvane";
constexpr std::string_view kMainBinaryName = "SorvaneApp";
constexpr std::string_view kBuildPackageName = "sorvane-client";
constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion";

// Loads the pages may make: their own origin, the loopback name for
// development servers, the service's API, media and payment hosts.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://localhost:* https://api.sorvane.app https://legacy-api.sorvane.app; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https://mp.weixin.qq.com https://media.sorvane.app; "
    "frame-src https://*.alipay.com https://*.alipaydev.com";

// The shell's facilities and the commands their default permission sets
// allow. The pages of every window are granted exactly these, plus the
// window commands below.
// The app facility's query of the shell's own version sorts between
// "supports_multiple_windows" and "version".
constexpr std::string_view kApp[] = {"bundle_type",       "identifier", "name", "register_listener",
                                     "remove_listener",   "supports_multiple_windows", "ui_shell_version",
                                     "version"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {
    "append",          "create_default", "get",     "insert",         "is_checked",      "is_enabled",
    "items",           "new",            "popup",   "prepend",        "remove",          "remove_at",
    "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",     "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",         "new",         "remove_by_id",
                                      "set_icon",          "set_icon_as_template", "set_icon_with_as_template",
                                      "set_menu",          "set_show_menu_on_left_click", "set_temp_dir_path",
                                      "set_title",         "set_tooltip", "set_visible"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
constexpr std::string_view kWindow[] = {
    "activity_name",   "available_monitors", "current_monitor", "cursor_position",  "get_all_windows",
    "inner_position",  "inner_size",         "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated",    "is_enabled",         "is_focused",      "is_fullscreen",    "is_maximizable",
    "is_maximized",    "is_minimizable",     "is_minimized",    "is_resizable",     "is_visible",
    "monitor_from_point", "outer_position",  "outer_size",      "primary_monitor",  "scale_factor",
    "scene_identifier", "theme",             "title"};
constexpr std::string_view kDeepLink[] = {"get_current"};
constexpr std::string_view kDialog[] = {"message", "open", "save"};
constexpr std::string_view kNotification[] = {
    "batch",         "cancel",          "check_permissions",     "create_channel",   "delete_channel",
    "get_active",    "get_pending",     "is_permission_granted", "list_channels",    "notify",
    "permission_state", "register_action_types", "register_listener", "remove_active", "request_permission",
    "show"};

struct Facility {
  std::string_view manifest;  // its name in the manifest table
  std::string_view facility;  // its name in command keys
  std::span<const std::string_view> defaults;
};

constexpr Facility kFacilities[] = {
    {"core:app", "app", kApp},
    {"core:event", "event", kEvent},
    {"core:image", "image", kImage},
    {"core:menu", "menu", kMenu},
    {"core:path", "path", kPath},
    {"core:resources", "resources", kResources},
    {"core:tray", "tray", kTray},
    {"core:webview", "webview", kWebview},
    {"core:window", "window", kWindow},
    {"deep-link", "deep-link", kDeepLink},
    {"dialog", "dialog", kDialog},
    {"notification", "notification", kNotification},
};

// The members of the "core" default set, in their order.
constexpr std::string_view kCoreDefaults[] = {
    "core:path:default", "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};

// Window commands granted besides the window facility's default set; its
// "is_maximized" is granted by both, so it holds two equal grants.
constexpr std::string_view kWindowChanges[] = {"close",        "hide",          "is_maximized",     "minimize",
                                               "set_always_on_top", "set_effects", "set_position", "show",
                                               "start_dragging",    "toggle_maximize"};

// Pages may listen to events but not send them through the shell.
constexpr std::string_view kDeniedEventCommands[] = {"emit", "emit_to"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "install", "download_and_install"};

std::string permission_id(std::string_view verb, std::string_view command) {
  std::string id(verb);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

std::string command_key(std::string_view facility, std::string_view command) {
  std::string key = "plugin:";
  key += facility;
  key += '|';
  key += command;
  return key;
}

ContextError error_here(std::string reason, std::source_location where = std::source_location::current()) {
  return ContextError{std::string(where.file_name()) + ":" + std::to_string(where.line()), std::move(reason)};
}

WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.url = WindowUrl{WindowUrl::Kind::app_page, "index.html"};
  w.drag_drop_enabled = false;
  w.center = true;
  w.width = 1280;
  w.height = 800;
  w.title = std::string(kProductName);
  w.visible = false;
  w.decorations = false;
  w.additional_browser_args = std::string(kBrowserArgs);
  return w;
}

SecuritySettings security_settings() {
  SecuritySettings s;
  s.content_security_policy = CspPolicy(std::string(kContentSecurityPolicy));
  s.file_protocol = FileProtocol{std::vector<std::string>{}, false};
  return s;
}

BundleSettings bundle_settings() {
  BundleSettings b;
  b.active = true;
  b.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  b.use_local_tools_dir = true;
  return b;
}

PluginSettings plugin_settings() {
  PluginSettings plugins;
  json::Object desktop;
  desktop.insert_or_assign("schemes", json::Array{json::Value("sorvane")});
  json::Object deep_link;
  deep_link.insert_or_assign("desktop", json::Value(std::move(desktop)));
  plugins.insert_or_assign("deep-link", json::Value(std::move(deep_link)));
  json::Object updater;
  updater.insert_or_assign("pubkey", json::Value(""));
  plugins.insert_or_assign("updater", json::Value(std::move(updater)));
  return plugins;
}

PermissionManifest updater_manifest() {
  PermissionManifest m;
  m.default_set = PermissionSet{"default", "", {}};
  for (std::string_view command : kUpdaterCommands) {
    m.default_set->permissions.push_back(permission_id("allow", command));
    m.permissions.emplace(permission_id("allow", command), Permission{.identifier = permission_id("allow", command),
                                                                      .allow = {std::string(command)}});
    m.permissions.emplace(permission_id("deny", command), Permission{.identifier = permission_id("deny", command),
                                                                     .deny = {std::string(command)}});
  }
  return m;
}

std::map<std::string, PermissionManifest> manifests() {
  std::map<std::string, PermissionManifest> out;
  PermissionManifest core;
  core.default_set = PermissionSet{"default", "", std::vector<std::string>(std::begin(kCoreDefaults), std::end(kCoreDefaults))};
  out.emplace("core", std::move(core));
  for (const Facility& f : kFacilities) {
    PermissionManifest m;
    m.default_set = PermissionSet{"default", "", {}};
    for (std::string_view command : f.defaults) {
      std::string id = permission_id("allow", command);
      m.default_set->permissions.push_back(id);
      m.permissions.emplace(id, Permission{.identifier = id, .allow = {std::string(command)}});
    }
    out.emplace(std::string(f.manifest), std::move(m));
  }
  out.emplace("updater", updater_manifest());
  return out;
}

// The commands a facility's default set allows, read back from its manifest.
std::vector<std::string> default_commands(const PermissionManifest& manifest) {
  std::vector<std::string> commands;
  if (!manifest.default_set) return commands;
  for (const std::string& id : manifest.default_set->permissions) {
    auto it = manifest.permissions.find(id);
    if (it == manifest.permissions.end()) continue;
    commands.insert(commands.end(), it->second.allow.begin(), it->second.allow.end());
  }
  return commands;
}

// One grant for the application's own pages in the eight windows, each
// label compiled afresh.
std::expected<CommandGrant, ContextError> window_grant(std::span<const std::string_view> labels) {
  CommandGrant grant;
  grant.windows.reserve(labels.size());
  for (std::string_view label : labels) {
    auto pattern = glob::Pattern::compile(label);
    if (!pattern) {
      return std::unexpected(error_here("window pattern \"" + std::string(label) + "\": " + pattern.error().text()));
    }
    grant.windows.push_back(std::move(*pattern));
  }
  return grant;
}

std::expected<void, ContextError> add_grant(CommandTable& table, std::string key,
                                            std::span<const std::string_view> labels) {
  auto grant = window_grant(labels);
  if (!grant) return std::unexpected(grant.error());
  table[std::move(key)].push_back(std::move(*grant));
  return {};
}

std::expected<CommandTable, ContextError> granted_table(const std::map<std::string, PermissionManifest>& manifests,
                                                        std::span<const std::string_view> labels) {
  // Keys in byte order, each with its grants in the order they are given:
  // first what the default sets allow, then the extra window commands.
  std::vector<std::string> rows;
  for (const Facility& f : kFacilities) {
    for (const std::string& command : default_commands(manifests.at(std::string(f.manifest)))) {
      rows.push_back(command_key(f.facility, command));
    }
  }
  for (std::string_view command : kWindowChanges) rows.push_back(command_key("window", command));
  std::ranges::stable_sort(rows);
  CommandTable table;
  for (std::string& key : rows) {
    if (auto added = add_grant(table, std::move(key), labels); !added) return std::unexpected(added.error());
  }
  return table;
}

std::expected<CommandTable, ContextError> denied_table(std::span<const std::string_view> labels) {
  CommandTable table;
  for (std::string_view command : kDeniedEventCommands) {
    if (auto added = add_grant(table, command_key("event", command), labels); !added) {
      return std::unexpected(added.error());
    }
  }
  return table;
}

}  // namespace

std::string page_of_window(std::string_view label) {
  if (label == "main") return "/index.html";
  if (label == "tray-menu") return "/tray.html";
  return "/" + std::string(label) + ".html";
}

std::expected<ApplicationContext, ContextError> build_application_context(PageAssetTable assets,
                                                                          const ContextConstants& constants) {
  ShellConfig config;
  config.product_name = std::string(kProductName);
  config.main_binary_name = std::string(kMainBinaryName);
  config.version = std::string(constants.version_text);
  config.identifier = std::string(platform::kAppIdentifier);
  config.app.windows.reserve(1);
  config.app.windows.push_back(main_window());
  config.app.security = security_settings();
  auto dev_url = url::Url::parse(constants.dev_url);
  if (!dev_url) return std::unexpected(error_here("development address: " + dev_url.error()));
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = std::string("../dist");
  config.bundle = bundle_settings();
  config.plugins = plugin_settings();

  auto provider = std::make_unique<const PageAssetProvider>(assets);

  auto version = version::Version::parse(constants.version_text);
  if (!version) return std::unexpected(error_here("package version: " + version.error()));
  PackageIdentity package{std::string(kProductName), std::move(*version), "", "", kBuildPackageName};

  auto manifest_table = manifests();
  auto granted = granted_table(manifest_table, constants.window_labels);
  if (!granted) return std::unexpected(granted.error());
  auto denied = denied_table(constants.window_labels);
  if (!denied) return std::unexpected(denied.error());
  auto authority = CommandAuthority::make(std::move(manifest_table), std::move(*granted), std::move(*denied), false);
  if (!authority) return std::unexpected(error_here("command authority: " + authority.error()));

  ApplicationContext context{
      .config = std::move(config),
      .package = std::move(package),
      .app_icon_bytes = std::nullopt,
      .default_window_icon = IconImage{app_icon_pixels(), kAppIconSize, kAppIconSize},
      .tray_icon = std::nullopt,
      .authority = std::move(*authority),
      .assets = std::move(provider),
      .plugin_page_scripts = std::nullopt,
  };
  return context;
}

namespace {

struct ContextJob {
  PageAssetTable assets;
  const ContextConstants* constants;
  std::optional<ApplicationContext> context;
  std::string error;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Nothing may leave the thread: a failure or a throw becomes the error.
  try {
    auto built = build_application_context(job->assets, *job->constants);
    if (built) {
      job->context.emplace(std::move(*built));
    } else {
      job->error = built.error().text();
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown exception";
  }
  return nullptr;
}

}  // namespace

std::expected<ApplicationContext, std::string> build_on_context_thread(PageAssetTable assets,
                                                                       const ContextConstants& constants) {
  constexpr std::size_t kStackSize = 8 * 1024 * 1024;
  ContextJob job{assets, &constants, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "context-build");
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(std::move(job.error));
  return std::move(*job.context);
}

ApplicationContext create_application_context(PageAssetTable assets, const ContextConstants& constants) {
  auto context = build_on_context_thread(assets, constants);
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 context.error().c_str());
    std::fflush(stderr);
    // Nothing else runs yet: there is nothing to unwind or flush.
    std::_Exit(101);
  }
  return std::move(*context);
}

}  // namespace sorvane::context

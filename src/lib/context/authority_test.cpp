#include "lib/context/authority.hpp"
#include "lib/context/context.hpp"
#include "lib/context/plugin_access.hpp"

#include <gtest/gtest.h>

namespace sorvane::context {
namespace {

const ApplicationContext& app() {
  static const ApplicationContext context = [] {
    auto built = build_application_context(embedded_page_assets());
    if (!built) std::abort();
    return std::move(*built);
  }();
  return context;
}

std::size_t entries(const CommandTable& table) {
  std::size_t n = 0;
  for (const auto& [key, grants] : table) n += grants.size();
  return n;
}

std::size_t patterns(const CommandTable& table) {
  std::size_t n = 0;
  for (const auto& [key, grants] : table) {
    for (const CommandGrant& g : grants) n += g.windows.size() + g.webviews.size();
  }
  return n;
}

TEST(AuthorityTest, TablesHoldTheGrants) {
  const CommandAuthority& a = app().authority;
  EXPECT_EQ(a.granted().size(), 121u);
  EXPECT_EQ(entries(a.granted()), 122u);
  ASSERT_EQ(a.denied().size(), 2u);
  EXPECT_EQ(a.denied().begin()->first, "plugin:event|emit");
  EXPECT_EQ(std::next(a.denied().begin())->first, "plugin:event|emit_to");
  EXPECT_EQ(patterns(a.granted()) + patterns(a.denied()), 992u);
  EXPECT_FALSE(a.app_commands_governed());
  // Every grant: the application's own pages in exactly the eight windows.
  for (const CommandTable* table : {&a.granted(), &a.denied()}) {
    for (const auto& [key, grants] : *table) {
      ASSERT_TRUE(key.starts_with("plugin:")) << key;
      for (const CommandGrant& g : grants) {
        EXPECT_FALSE(g.remote_url) << key;
        EXPECT_TRUE(g.webviews.empty()) << key;
        EXPECT_FALSE(g.scope) << key;
        ASSERT_EQ(g.windows.size(), kWindowLabels.size()) << key;
        for (std::size_t i = 0; i < kWindowLabels.size(); ++i) EXPECT_EQ(g.windows[i].source(), kWindowLabels[i]);
      }
    }
  }
  const auto& app_keys = a.granted();
  auto after = app_keys.upper_bound("plugin:app|supports_multiple_windows");
  ASSERT_NE(after, app_keys.end());
  EXPECT_LT(after->first, "plugin:app|version");  // the shell's version query
}

TEST(AuthorityTest, Manifests) {
  const auto& m = app().authority.manifests();
  std::vector<std::string> names;
  for (const auto& [name, manifest] : m) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                              "core:resources", "core:tray", "core:webview", "core:window",
                                              "deep-link", "dialog", "notification", "updater"}));
  const PermissionManifest& core = m.at("core");
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(core.permissions.empty() && core.sets.empty() && !core.global_scope_schema);

  const PermissionManifest& updater = m.at("updater");
  ASSERT_TRUE(updater.default_set);
  EXPECT_EQ(updater.default_set->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  std::vector<std::string> ids;
  for (const auto& [id, p] : updater.permissions) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-check", "allow-download", "allow-download-and-install",
                                            "allow-install", "deny-check", "deny-download",
                                            "deny-download-and-install", "deny-install"}));
  EXPECT_EQ(updater.permissions.at("allow-download-and-install").allow,
            (std::vector<std::string>{"download_and_install"}));
  EXPECT_EQ(updater.permissions.at("deny-install").deny, (std::vector<std::string>{"install"}));
  EXPECT_TRUE(updater.permissions.at("deny-install").allow.empty());

  // What the window facility's default set allows: the reading commands and
  // the maximise toggle, not the changes granted besides it.
  const PermissionManifest& window = m.at("core:window");
  EXPECT_TRUE(window.permissions.contains("allow-internal-toggle-maximize"));
  EXPECT_TRUE(window.permissions.contains("allow-is-maximized"));
  EXPECT_FALSE(window.permissions.contains("allow-show"));
}

struct Call {
  const char* key;
  const char* window;
  bool allowed;
};

TEST(AuthorityTest, DecidesCallsByKeyAndWindowLabel) {
  const Call cases[] = {
      {"plugin:window|set_position", "main", true},
      {"plugin:window|start_dragging", "main", true},
      {"plugin:window|is_visible", "tray-menu", true},
      {"plugin:window|close", "updating", true},
      {"plugin:webview|webview_size", "alert-popup", true},
      {"plugin:event|listen", "tray-menu", true},
      {"plugin:event|unlisten", "interaction-bubble", true},
      {"plugin:deep-link|get_current", "floating", true},
      {"plugin:notification|show", "toolbox", true},
      {"plugin:app|version", "topbar", true},
      // Denied although granted.
      {"plugin:event|emit", "main", false},
      {"plugin:event|emit_to", "tray-menu", false},
      // Granted to no window.
      {"plugin:window|set_size", "main", false},
      {"plugin:window|set_ignore_cursor_events", "main", false},
      {"plugin:window|set_focus", "main", false},
      {"plugin:webview|set_webview_size", "main", false},
      {"plugin:app|app_hide", "main", false},
      {"plugin:deep-link|register", "main", false},
      {"plugin:updater|check", "main", false},
      // Labels that only resemble one of the eight.
      {"plugin:window|is_visible", "Main", false},
      {"plugin:window|is_visible", "main2", false},
      {"plugin:window|is_visible", "mai", false},
      {"plugin:window|is_visible", "", false},
      {"plugin:window|is_visible", "settings", false},
      // Keys that only resemble a granted one.
      {"plugin:window|Is_visible", "main", false},
      {"plugin:window|is_visible ", "main", false},
      {"plugin:window|is_visibl", "main", false},
      {"window|is_visible", "main", false},
      {"", "main", false},
  };
  for (const Call& c : cases) {
    auto result = check_plugin_command(app(), c.key, c.window);
    if (c.allowed) {
      EXPECT_TRUE(result) << c.key << " from " << c.window;
    } else {
      ASSERT_FALSE(result) << c.key << " from " << c.window;
      EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(AuthorityTest, EveryGrantedKeyOpensToEveryWindowAndNoOther) {
  const CommandAuthority& a = app().authority;
  for (const auto& [key, grants] : a.granted()) {
    const bool denied = a.denied().contains(key);
    for (std::string_view label : kWindowLabels) {
      EXPECT_EQ(check_plugin_command(app(), key, label).has_value(), !denied) << key << " from " << label;
    }
    EXPECT_FALSE(check_plugin_command(app(), key, "main-2")) << key;
  }
}

TEST(AuthorityTest, RemotePagesAndWebViewLabels) {
  const CommandAuthority& a = app().authority;
  // A remote page is refused even inside "main".
  EXPECT_FALSE(a.resolve({"plugin:window|show", "https://example.com/", "main", "main"}));
  // No grant has web view patterns: the web view's label never opens a call.
  EXPECT_FALSE(a.resolve({"plugin:window|show", std::nullopt, "other", "main"}));
  EXPECT_TRUE(a.resolve({"plugin:window|show", std::nullopt, "main", "other"}));

  auto both = a.resolve({"plugin:window|is_maximized", std::nullopt, "toolbox", "toolbox"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->count(), 2u);
  EXPECT_EQ(both->candidates()[0], both->candidates()[1]);
}

TEST(AuthorityTest, GrantsWithPatternsAndRemoteOrigins) {
  // The tables of this program are plain; the rules hold for any table.
  auto pattern = [](const char* p) { return *glob::Pattern::compile(p); };
  CommandTable granted;
  granted["plugin:x|a"].push_back(CommandGrant{std::nullopt, {pattern("panel-*")}, {}, std::nullopt});
  granted["plugin:x|a"].push_back(CommandGrant{pattern("https://*.example.com/*"), {pattern("main")}, {}, 7});
  granted["plugin:x|b"].push_back(CommandGrant{std::nullopt, {}, {pattern("view-?")}, std::nullopt});
  CommandTable denied;
  denied["plugin:x|b"].push_back(CommandGrant{std::nullopt, {pattern("nowhere")}, {}, std::nullopt});
  auto a = CommandAuthority::make({}, std::move(granted), std::move(denied), false);
  ASSERT_TRUE(a) << a.error();

  auto local = a->resolve({"plugin:x|a", std::nullopt, "panel-3", "w"});
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->matched(0));
  EXPECT_FALSE(local->matched(1));
  auto remote = a->resolve({"plugin:x|a", "https://app.example.com/page", "main", "w"});
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->count(), 1u);
  EXPECT_TRUE(remote->matched(1));
  EXPECT_FALSE(a->resolve({"plugin:x|a", "https://example.org/page", "main", "w"}));
  EXPECT_FALSE(a->resolve({"plugin:x|a", std::nullopt, "main", "w"}));
  // A key in the denied table is refused whatever its grants say.
  EXPECT_FALSE(a->resolve({"plugin:x|b", std::nullopt, "w", "view-1"}));

  // Moving the authority keeps its index working.
  CommandAuthority moved = std::move(*a);
  EXPECT_TRUE(moved.resolve({"plugin:x|a", std::nullopt, "panel-3", "w"}));

  CommandTable empty_list;
  empty_list["plugin:x|c"];
  EXPECT_FALSE(CommandAuthority::make({}, std::move(empty_list), {}, false));
}

}  // namespace
}  // namespace sorvane::context

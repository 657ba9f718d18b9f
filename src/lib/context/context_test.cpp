#include "lib/context/context.hpp"
#include "lib/context/plugin_settings.hpp"

#include "kernel/json/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::context {
namespace {

const ApplicationContext& app() {
  static const ApplicationContext context = [] {
    auto built = build_on_context_thread(embedded_page_assets());
    if (!built) {
      ADD_FAILURE() << built.error();
      std::abort();
    }
    return std::move(*built);
  }();
  return context;
}

TEST(ContextTest, BuildingTwiceGivesEqualRecords) {
  auto again = build_application_context(embedded_page_assets());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->config, app().config);
  EXPECT_EQ(again->package, app().package);
  EXPECT_EQ(again->default_window_icon, app().default_window_icon);
  EXPECT_EQ(again->authority, app().authority);
}

TEST(ContextTest, IdentityAndPackage) {
  const ApplicationContext& c = app();
  EXPECT_EQ(c.config.product_name, "Sorvane");
  EXPECT_EQ(c.config.main_binary_name, "SorvaneApp");
  EXPECT_EQ(c.config.version, "2.0.18");
  EXPECT_EQ(c.config.identifier, "com.sorvane.app");
  EXPECT_FALSE(c.config.schema);
  ASSERT_EQ(c.config.app.windows.size(), 1u);
  // The product name three times, as texts of their own.
  EXPECT_EQ(c.package.name, "Sorvane");
  EXPECT_EQ(c.config.app.windows[0].title, "Sorvane");
  EXPECT_NE(c.package.name.data(), c.config.product_name.data());
  EXPECT_NE(c.config.app.windows[0].title.data(), c.config.product_name.data());

  EXPECT_EQ(c.package.version, (version::Version{2, 0, 18, "", ""}));
  EXPECT_EQ(c.package.version.to_string(), c.config.version);
  EXPECT_TRUE(c.package.authors.empty() && c.package.authors.data() != nullptr);
  EXPECT_TRUE(c.package.description.empty() && c.package.description.data() != nullptr);
  EXPECT_EQ(c.package.build_package_name, "sorvane-client");
  EXPECT_FALSE(c.app_icon_bytes);
  EXPECT_FALSE(c.tray_icon);
  EXPECT_FALSE(c.plugin_page_scripts);
}

TEST(ContextTest, WindowIconIsConstantData) {
  ASSERT_TRUE(app().default_window_icon);
  const IconImage& icon = *app().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  auto px = icon.bytes();
  ASSERT_EQ(px.size(), 4096u);
  // A view of the constant pixels, not a copy.
  EXPECT_EQ(px.data(), app_icon_pixels().data());
  EXPECT_TRUE(std::all_of(px.begin(), px.begin() + 128, [](std::uint8_t b) { return b == 0; }));
  bool opaque = false, clear_with_colour = false;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    opaque |= px[i + 3] == 255;
    clear_with_colour |= px[i + 3] == 0 && (px[i] | px[i + 1] | px[i + 2]) != 0;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(clear_with_colour);
}

TEST(ContextTest, MainWindowDepartsFromTheDefaultsInEightSettings) {
  WindowSettings expected;  // the shell's defaults
  expected.title = "Sorvane";
  expected.width = 1280;
  expected.height = 800;
  expected.center = true;
  expected.visible = false;
  expected.decorations = false;
  expected.drag_drop_enabled = false;
  expected.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion";
  const WindowSettings& main = app().config.app.windows.at(0);
  EXPECT_EQ(main, expected);
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url.kind, WindowUrl::Kind::app_page);
  EXPECT_EQ(main.url.value, "index.html");
  EXPECT_EQ(main.additional_browser_args->size(), 90u);
}

TEST(ContextTest, SecurityBuildAndBundleSettings) {
  const ShellConfig& c = app().config;
  const SecuritySettings& s = c.app.security;
  ASSERT_TRUE(s.content_security_policy);
  EXPECT_EQ(std::get<std::string>(*s.content_security_policy),
            "default-src 'self'; "
            "connect-src 'self' http://localhost:* https://api.sorvane.app https://legacy-api.sorvane.app; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https://mp.weixin.qq.com https://media.sorvane.app; "
            "frame-src https://*.alipay.com https://*.alipaydev.com");
  EXPECT_FALSE(s.dev_content_security_policy);
  EXPECT_FALSE(s.freeze_object_prototype);
  EXPECT_EQ(s.fixed_policy_directives, (std::variant<bool, std::vector<std::string>>(false)));
  EXPECT_FALSE(s.file_protocol.enabled);
  EXPECT_TRUE(std::holds_alternative<DirectMessages>(s.message_pattern));
  EXPECT_TRUE(s.capability_entries.empty());
  EXPECT_FALSE(s.extra_response_headers);

  ASSERT_TRUE(c.build.dev_url);
  EXPECT_EQ(c.build.dev_url->text(), "http://127.0.0.1:1420/");
  EXPECT_EQ(c.build.frontend_dist, (std::optional<std::variant<url::Url, std::string>>(std::string("../dist"))));
  EXPECT_TRUE(c.bundle.active);
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                       "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(c.bundle.use_local_tools_dir);
  EXPECT_EQ(c.bundle.windows.webview_install_mode.kind, WebviewInstallMode::Kind::download_bootstrapper);
  EXPECT_TRUE(c.bundle.windows.webview_install_mode.silent);
}

TEST(ContextTest, PluginSettingsReadAsThePluginsReadThem) {
  const PluginSettings& plugins = app().config.plugins;
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(json::to_text(plugins.at("deep-link")), R"({"desktop":{"schemes":["sorvane"]}})");
  EXPECT_EQ(json::to_text(plugins.at("updater")), R"({"pubkey":""})");
  EXPECT_EQ(read_deep_link_schemes(plugins), (std::vector<std::string>{"sorvane"}));
  auto updater = read_updater_settings(plugins);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->pubkey, "");
  EXPECT_TRUE(updater->endpoints.empty());
  EXPECT_FALSE(updater->windows);
}

TEST(ContextTest, PluginEntriesThatDoNotRead) {
  struct Case {
    const char* plugin;
    const char* value;  // JSON, or null for no entry
    const char* error;  // null when it reads
  };
  const Case cases[] = {
      {"updater", nullptr, "failed to read the settings of plug-in updater: no settings"},
      {"updater", R"({})", "failed to read the settings of plug-in updater: \"pubkey\" is missing or not a text"},
      {"updater", R"({"pubkey":1})", "failed to read the settings of plug-in updater: \"pubkey\" is missing or not a text"},
      {"updater", R"("key")", "failed to read the settings of plug-in updater: expected an object or an array"},
      {"updater", R"({"pubkey":"k","endpoints":["http://u.example/feed"]})",
       "failed to read the settings of plug-in updater: an endpoint does not use HTTPS"},
      {"updater", R"({"pubkey":"k","endpoints":["https://u.example/feed"],"other":true})", nullptr},
      {"updater", R"([["https://u.example/feed"],"k"])", nullptr},
      {"deep-link", R"({"desktop":"sorvane"})",
       "failed to read the settings of plug-in deep-link: a protocol description is not an object"},
      {"deep-link", R"({"desktop":[{"schemes":["a"]},{"schemes":["b"]}]})", nullptr},
      {"deep-link", R"({"desktop":{"schemes":[]}})", nullptr},
  };
  for (const Case& c : cases) {
    PluginSettings plugins;
    if (c.value != nullptr) plugins.emplace(c.plugin, *json::parse(c.value));
    std::optional<std::string> error;
    if (std::string_view(c.plugin) == "updater") {
      if (auto r = read_updater_settings(plugins); !r) error = r.error();
    } else if (auto r = read_deep_link_schemes(plugins); !r) {
      error = r.error();
    }
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << c.value << ": " << *error;
    } else {
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << (c.value ? c.value : "(none)");
    }
  }
}

TEST(ContextTest, WindowsShowTheirOwnPages) {
  for (std::string_view label : kWindowLabels) {
    EXPECT_TRUE(app().assets->get_asset(page_of_window(label))) << label;
  }
  EXPECT_EQ(page_of_window("main"), "/index.html");
  EXPECT_EQ(page_of_window("tray-menu"), "/tray.html");
}

TEST(ContextTest, FailuresOnTheContextThreadComeBackAsValues) {
  // The record is built on a thread of its own; a failure there comes back
  // as a value naming the constant.
  const std::string_view labels[] = {"main", "tray-[menu"};
  auto built = build_on_context_thread(embedded_page_assets(), ContextConstants{.window_labels = labels});
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("context.cpp:"), std::string::npos) << built.error();
  EXPECT_NE(built.error().find("\"tray-[menu\": unclosed character class at 5"), std::string::npos) << built.error();

  auto bad_version = build_on_context_thread(embedded_page_assets(), ContextConstants{.version_text = "2.0"});
  ASSERT_FALSE(bad_version);
  EXPECT_NE(bad_version.error().find("package version"), std::string::npos) << bad_version.error();
}

TEST(ContextDeathTest, ABadGlobEndsTheStartWithExitCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string_view labels[] = {"main", "[main"};
  EXPECT_EXIT(create_application_context(embedded_page_assets(), ContextConstants{.window_labels = labels}),
              testing::ExitedWithCode(101),
              "^the generated application context failed during its creation: .*\"\\[main\": unclosed character "
              "class at 0\n$");
}

}  // namespace
}  // namespace sorvane::context

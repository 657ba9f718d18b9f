#include "platform/folders/known_folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace sorvane::platform {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> roaming, local, config;
};

TEST(KnownFolders, ResolvesFromEnvironment) {
  const Case cases[] = {
      {"home only", {{"HOME", "/h"}}, "/h/.local/share", "/h/.local/state", "/h/.config"},
      {"xdg wins over home",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}},
       "/d", "/s", "/c"},
      {"override wins over xdg",
       {{"XDG_DATA_HOME", "/d"}, {"SORVANE_ROAMING_APPDATA", "/r"}, {"SORVANE_LOCAL_APPDATA", "/l"},
        {"SORVANE_CONFIG_HOME", "/k"}},
       "/r", "/l", "/k"},
      {"relative and empty values ignored",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"SORVANE_LOCAL_APPDATA", ""}},
       "/h/.local/share", "/h/.local/state", "/h/.config"},
      {"nothing resolvable", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto folders = KnownFolders::from_environment([&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    auto as_text = [](const std::optional<std::filesystem::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    EXPECT_EQ(as_text(folders.roaming_app_data), c.roaming) << c.name;
    EXPECT_EQ(as_text(folders.local_app_data), c.local) << c.name;
    EXPECT_EQ(as_text(folders.user_config), c.config) << c.name;
  }
}

TEST(KnownFolders, AppFoldersCarryTheIdentifier) {
  auto folders = KnownFolders::under("/t");
  EXPECT_EQ(folders.roaming_app_dir()->string(), "/t/roaming/com.sorvane.app");
  EXPECT_EQ(folders.local_app_dir()->string(), "/t/local/com.sorvane.app");
  EXPECT_FALSE(KnownFolders{}.local_app_dir().has_value());
}

TEST(KnownFolders, UserDataFolderUsesTheCanonicalId) {
  auto id = ids::Uuid::parse("{0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B}").value();
  EXPECT_EQ(user_data_dir(KnownFolders::under("/t"), id)->string(),
            "/t/local/com.sorvane.app/users/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_FALSE(user_data_dir(KnownFolders{}, id).has_value());
}

}  // namespace
}  // namespace sorvane::platform

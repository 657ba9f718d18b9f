// The settings file of a signed-in user, driven through the JSON-lines
// bridge and the real router in one process: a stand-in signed-in user, the
// real appearance group over a temporary local folder, a fake pomodoro
// store, English as the system language and the manual clock. (Sign-in
// itself is not part of this build yet.)

#include "feature/settings_file/commands.hpp"
#include "feature/settings_file/testing.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace sorvane::e2e {
namespace {

using namespace settings_file;
using namespace settings_file::testing;
using fs::testing::read_file;
using fs::testing::write_file;

class SettingsScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    h_ = std::make_unique<Harness>(*bridge_);
    h_->rt_->update_ports([](SettingsPorts& p) {
      p.calendar = unavailable_calendar_store();
      p.account = unavailable_account_preferences();
    });
    h_->users_->set(std::string(kUserU));
    auto set = std::make_shared<router::CommandSet>();
    set->add(router::task<"settings_file_start">(&settings_file_start, router::app(),
                                                 router::state<SettingsRuntime>("settings"),
                                                 router::arg<std::string>("expectedUserId")));
    set->add(router::task<"settings_file_reveal">(&settings_file_reveal, router::app(),
                                                  router::state<SettingsRuntime>("settings"),
                                                  router::arg<std::string>("expectedUserId")));
    router::install_router(h_->shell_, set);
    bridge_->attach(h_->shell_);
    h_->shell_.listen("settings-file:applied", [this](const json::Value&) { ++applied_events_; });
  }

  void TearDown() override {
    h_.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  std::string line() {
    std::string text;
    char c;
    while (::read(out_[0], &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }

  // The answer; the lines before it (events) go to `before`.
  std::string invoke(int id, std::string_view cmd, std::vector<std::string>* before = nullptr) {
    bridge_->handle_line(R"({"id":)" + std::to_string(id) + R"(,"window":"main","cmd":")" + std::string(cmd) +
                         R"(","args":{"expectedUserId":")" + std::string(kUserU) + R"("}})");
    const std::string answer_start = R"({"id":)" + std::to_string(id) + ",";
    for (;;) {
      std::string text = line();
      if (text.starts_with(answer_start) || text.empty()) return text;
      if (before) before->push_back(text);
    }
  }

  std::atomic<int> applied_events_{0};
  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<Harness> h_;
};

TEST_F(SettingsScenario, EditsReachTheStoresAndComeBack) {
  const SettingsFilePaths paths = h_->paths();
  const std::string applied_event = R"({"event":"settings-file:applied","window":null,"payload":)";

  // 1. The start-up sync writes the file from the stores; no report, no event.
  EXPECT_EQ(invoke(1, "settings_file_start"), R"({"id":1,"ok":null})");
  h_->await_sleep();
  const std::string first = read_file(paths.settings);
  EXPECT_EQ(read_file(paths.exported), first);
  EXPECT_NE(first.find("\n[device.appearance]\n# Interface language"), std::string::npos) << first;
  EXPECT_NE(first.find("\n[device.pomodoro]\n# Pomodoro length in minutes"), std::string::npos);
  EXPECT_EQ(first.find("[device.calendar]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(paths.errors));
  EXPECT_EQ(applied_events_, 0);

  // 2. The user's edit applies two polls later.
  write_file(paths.settings,
             "[device.appearance]\nopacity = 0.5\nlanguage = \"ja-JP\"\n[device.pomodoro]\nminutes = 181\n"
             "[device]\ncolour = \"red\"\n");
  h_->poll(2);
  EXPECT_EQ(line(), applied_event + R"({"applied":2,"failed":2}})");
  const std::string config = read_file(*h_->config_->path());
  EXPECT_NE(config.find("opacity = 0.5\nlocale = \"ja-JP\"\n"), std::string::npos) << config;
  const std::string report = read_file(paths.errors);
  EXPECT_NE(report.find("key = \"device.pomodoro.minutes\"\nmessage = \"is out of range\""), std::string::npos);
  EXPECT_NE(report.find("key = \"device.colour\""), std::string::npos);
  EXPECT_NE(read_file(paths.settings).find("# Sorvane settings."), std::string::npos);
  EXPECT_NE(read_file(paths.settings).find("minutes = 25\n"), std::string::npos);
  h_->poll(13);  // the fifteenth poll: about 30 s after the start
  EXPECT_NE(read_file(paths.settings).find("# Sorvane の設定ファイル"), std::string::npos);

  // 3. The start command hands back the last report.
  EXPECT_EQ(invoke(2, "settings_file_start"), R"({"id":2,"ok":{"applied":2,"failed":2}})");

  // 4. Text in another encoding stays as saved and is reported once.
  const std::string latin1 = "[device.pomodoro]\nlabel = \"Caf\xe9\"\n";
  write_file(paths.settings, latin1);
  h_->poll(40);
  EXPECT_EQ(read_file(paths.settings), latin1);
  EXPECT_EQ(line(), applied_event + R"({"applied":0,"failed":1}})");
  EXPECT_EQ(applied_events_, 2) << "one event for the edit, exactly one for the unreadable text";
  const std::string one_entry = read_file(paths.errors);
  EXPECT_EQ(std::count(one_entry.begin(), one_entry.end(), '['), 2) << one_entry;
  EXPECT_NE(one_entry.find("key = \"settings.toml\""), std::string::npos);

  // 5. The reveal opens the folder, without the web view variables.
  // Its full synchronisation reports the file again first.
  ::setenv("WEBVIEW2_USER_DATA_FOLDER", "/wv", 1);
  std::vector<std::string> events;
  EXPECT_EQ(invoke(3, "settings_file_reveal", &events), R"({"id":3,"ok":null})");
  ::unsetenv("WEBVIEW2_USER_DATA_FOLDER");
  EXPECT_EQ(events, std::vector<std::string>{applied_event + R"({"applied":0,"failed":1}})"});
  EXPECT_EQ(read_file(paths.settings), latin1);
  std::lock_guard lock(h_->launcher_->mutex);
  ASSERT_EQ(h_->launcher_->requests.size(), 1u);
  EXPECT_EQ(h_->launcher_->requests[0].args, std::vector<std::string>{paths.settings.parent_path().string()});
  for (const auto& e : h_->launcher_->requests[0].environment) EXPECT_FALSE(e.starts_with("WEBVIEW2_")) << e;
  EXPECT_EQ(h_->rt_->last_report_of(std::string(kUserU)), (SettingsApplyReport{0, 1}));
}

}  // namespace
}  // namespace sorvane::e2e

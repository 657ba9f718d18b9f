#include "lib/setup/deep_links.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/testing.hpp"
#include "lib/router/pending_deeplink.hpp"
#include "lib/setup/shell_context.hpp"

#include <gtest/gtest.h>

namespace sorvane::setup {
namespace {

struct Events final : platform::EventSink {
  std::vector<std::string> lines;
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    lines.push_back(std::string(event) + " " + json::to_text(payload));
  }
};

struct Fixture {
  async::Runtime runtime{async::Runtime::Options{.workers = 1}};
  Events events;
  platform::Shell shell{events, runtime.executor()};
  explicit Fixture(std::vector<std::string> args) {
    shell.set_context(build_shell_context());
    shell.add_plugin(deep_link_plugin(std::move(args)));
    shell.init_plugins();
    shell.states().manage(router::PendingDeeplink{});
  }
  std::optional<std::string> pending() {
    auto taken = shell.states().try_get<router::PendingDeeplink>()->take(router::DeeplinkPlace::general);
    return taken ? std::optional(taken->json) : std::nullopt;
  }
  std::string current() {
    std::string out;
    shell.invoke(platform::Invocation{"plugin:deep-link|get_current", "main", json::Object{},
                                      platform::ReplyChannel("get_current", [&](platform::Answer a) {
                                        out = a.ok ? a.json_text : json::to_text(a.error);
                                      })});
    return out;
  }
};

const std::string kRoom = "sorvane://room/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kInvite = "sorvane://invite?code=A1";

TEST(DeepLinks, ThePlugInTakesALinkOnlyWhenItIsTheOneArgument) {
  Fixture one({"/usr/bin/sorvane", kInvite});
  EXPECT_EQ(one.events.lines, std::vector<std::string>{R"(deep-link://new-url ["sorvane://invite?code=A1"])"});
  EXPECT_EQ(one.current(), R"(["sorvane://invite?code=A1"])");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"/usr/bin/sorvane", kInvite, "second"}, {"/usr/bin/sorvane", "--autostart", kInvite},
           {"/usr/bin/sorvane", "https://example.com/"}, {"/usr/bin/sorvane", "not a url"}}) {
    Fixture none(args);
    EXPECT_TRUE(none.events.lines.empty()) << args.back();
    EXPECT_EQ(none.current(), "null");
  }
}

TEST(DeepLinks, TheLaunchLinkThenTheArgumentsInOrder) {
  Fixture f({"/usr/bin/sorvane", kRoom});
  f.events.lines.clear();
  ASSERT_TRUE(run_startup_deep_links(f.shell, {"/usr/bin/sorvane", kInvite}, "/"));
  EXPECT_EQ(f.events.lines,
            (std::vector<std::string>{
                R"(deeplink:action {"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","kind":"room"})",
                R"(deeplink:action {"kind":"invite","token":"A1"})"}));
  EXPECT_EQ(f.pending(), R"({"kind":"invite","token":"A1"})");
}

TEST(DeepLinks, NoLinkStillListensForLaterOnes) {
  Fixture f({"/usr/bin/sorvane"});
  logging::LogCapture capture;
  ASSERT_TRUE(run_startup_deep_links(f.shell, {"/usr/bin/sorvane", "--autostart"}, "/"));
  EXPECT_TRUE(f.events.lines.empty());
  EXPECT_EQ(f.pending(), std::nullopt);
  auto facility = f.shell.states().try_get<DeepLinkFacility>();
  facility->inject_opened("[]");
  facility->inject_opened("not json");
  facility->inject_opened(R"(["sorvane://invite?code=x", 3])");
  EXPECT_TRUE(f.events.lines.empty());
  EXPECT_TRUE(capture.lines().empty());
  facility->inject_opened(R"(["sorvane://invite?code=B", ")" + kRoom + "\"]");
  ASSERT_EQ(f.events.lines.size(), 2u);
  EXPECT_EQ(f.pending(), R"({"kind":"room","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
}

TEST(DeepLinks, AHandOffsDocumentsAreReadAgainstItsOwnFolder) {
  Fixture f({"/usr/bin/sorvane"});
  f.shell.windows().hide("main");
  on_second_instance(f.shell, {"/usr/bin/sorvane", "plans/q3.zel"}, "/home/me");
  EXPECT_EQ(f.pending(), R"({"kind":"open_zel","path":"/home/me/plans/q3.zel"})");
  EXPECT_TRUE(f.shell.windows().state("main")->visible);
}

TEST(DeepLinks, WithoutItsFacilityTheStepCannotRun) {
  async::Runtime runtime({.workers = 1});
  Events events;
  platform::Shell shell(events, runtime.executor());
  EXPECT_EQ(run_startup_deep_links(shell, {}, "/").error(), "state not managed: DeepLinkFacility");
}

}  // namespace
}  // namespace sorvane::setup

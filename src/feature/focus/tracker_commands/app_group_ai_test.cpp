#include "feature/focus/tracker_commands/app_group_ai.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "kernel/async/channel.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus {
namespace {

using boost::asio::awaitable;

// An answer the fake runner gives: a text with its finish reason, a
// failure code, or waiting until cancelled.
struct Reply {
  std::string text;
  std::string finish = "stop";
  std::string failure;
  bool hang = false;
};

class FakePorts final : public AppGroupAiPorts {
 public:
  std::optional<std::string> focus = "u1";
  std::optional<std::string> ai = "u1";
  std::optional<std::string> ai_after;  // the AI context's user once the answer came
  AppGroupContext ctx{R"({"apps":[]})", false, false};
  std::deque<Reply> replies;
  std::vector<ChatRequest> sent;
  std::vector<bool> restarts;
  std::vector<std::string> phases;
  async::Channel<int> started = async::Channel<int>::create(16);

  std::optional<std::string> focus_user() override { return focus; }
  std::optional<std::string> ai_user() override { return sent.empty() || !ai_after ? ai : ai_after; }
  awaitable<std::expected<AppGroupContext, CommandError>> context(bool restart) override {
    restarts.push_back(restart);
    co_return ctx;
  }
  awaitable<std::expected<AiAnswer, AiFailure>> run(const ChatRequest& request, async::CancellationToken cancel) override {
    sent.push_back(request);
    Reply r = replies.empty() ? Reply{"good"} : replies.front();
    if (!replies.empty()) replies.pop_front();
    (void)started.sender.try_send(1);
    if (r.hang) {
      co_await cancel.cancelled();
      co_return std::unexpected(AiFailure{"cancelled", ""});
    }
    if (!r.failure.empty()) co_return std::unexpected(AiFailure{r.failure, "x"});
    co_return AiAnswer{r.text, r.finish};
  }
  std::expected<AppGroupSuggestions, AiFailure> parse(std::string_view answer, const AppGroupContext&) override {
    if (answer != "good") return std::unexpected(AiFailure{"invalid_output", "not JSON"});
    return AppGroupSuggestions{{{std::nullopt, "Editor", "editor-alpha", {"editor-alpha", "editor-alpha-2"}}}};
  }
  void progress(std::string_view phase, std::uint32_t) override { phases.emplace_back(phase); }
};

TEST(AppGroupAi, SuggestionOutcomes) {
  struct Case {
    const char* name;
    std::function<void(FakePorts&)> setup;
    std::optional<std::string> error_code;  // none: suggestions
    std::size_t requests;
    std::string error_message = "AI 归入不可用";
  };
  const Case cases[] = {
      {"a good answer", [](FakePorts&) {}, std::nullopt, 1},
      {"nothing to group asks nothing", [](FakePorts& p) { p.ctx.nothing_to_group = true; }, std::nullopt, 0},
      {"unparsable, then good", [](FakePorts& p) { p.replies = {{"garbage"}, {"good"}}; }, std::nullopt, 2},
      {"unparsable twice", [](FakePorts& p) { p.replies = {{"garbage"}, {"garbage"}}; }, "invalid_output", 2},
      {"cut off by its length is not tried again", [](FakePorts& p) { p.replies = {{"good", "length"}}; },
       "invalid_output", 1},
      {"a network failure keeps its code", [](FakePorts& p) { p.replies = {{"", "stop", "network"}}; }, "network", 1},
      {"another user signed in meanwhile", [](FakePorts& p) { p.ai_after = "u2"; }, "session_changed", 1},
      {"no AI context", [](FakePorts& p) { p.ai.reset(); }, "not_ready", 0},
      {"the AI context of another user", [](FakePorts& p) { p.ai = "u2"; }, "session_changed", 0},
  };
  async::Runtime rt{{.workers = 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePorts ports;
    AppGroupAiTask task;
    c.setup(ports);
    auto r = async::run_test(rt, [&]() -> awaitable<std::expected<AppGroupSuggestions, CommandError>> {
      co_return co_await suggest_app_groups(ports, task, false);
    });
    EXPECT_EQ(ports.sent.size(), c.requests);
    if (c.error_code) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (CommandError{*c.error_code, c.error_message}));
    } else {
      ASSERT_TRUE(r) << r.error().code;
      EXPECT_EQ(r->suggestions.empty(), c.requests == 0);
    }
    EXPECT_FALSE(task.cancel());  // the entry was cleared
  }
}

TEST(AppGroupAi, EmptyFocusContextIsTheFocusNotReady) {
  async::Runtime rt{{.workers = 1}};
  FakePorts ports;
  ports.focus.reset();
  AppGroupAiTask task;
  auto r = async::run_test(rt, [&]() -> awaitable<std::expected<AppGroupSuggestions, CommandError>> {
    co_return co_await suggest_app_groups(ports, task, false);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cmd_error_focus_not_ready());
}

TEST(AppGroupAi, ANewerSuggestionOrTheCancelCommandStopsTheRunningOne) {
  async::Runtime rt{{.workers = 2}};
  for (bool by_cancel_command : {false, true}) {
    SCOPED_TRACE(by_cancel_command ? "cancel command" : "newer suggestion");
    FakePorts ports;
    ports.replies = {{"", "stop", "", true}, {"good"}};
    AppGroupAiTask task;
    auto [first, second] = async::run_test(rt, [&]() -> awaitable<std::pair<std::string, std::string>> {
      auto running = async::spawn(rt.executor(), "first", [&]() { return suggest_app_groups(ports, task, false); });
      co_await ports.started.receiver.receive();
      std::string second_code = "none";
      if (by_cancel_command) {
        EXPECT_TRUE(task.cancel());
        EXPECT_FALSE(task.cancel());
      } else {
        auto r = co_await suggest_app_groups(ports, task, true);
        second_code = r ? "ok" : r.error().code;
      }
      auto r1 = co_await running.join();
      co_return std::pair{r1 && !*r1 ? r1->error().code : std::string("?"), second_code};
    });
    EXPECT_EQ(first, "cancelled");
    EXPECT_EQ(second, by_cancel_command ? "none" : "ok");
    EXPECT_FALSE(task.cancel());
  }
}

TEST(AppGroupAi, RequestsNameTheirPromptAndOrderTheirTools) {
  AppGroupContext first{R"({"apps":[1]})", false, false};
  AppGroupContext adding{R"({"apps":[1],"groups":[]})", true, false};
  auto a = build_app_group_request(first);
  auto b = build_app_group_request(adding);
  EXPECT_TRUE(a.messages.at(0).content.starts_with("[app_groups.suggest@v3]\nYou tidy up"));
  EXPECT_TRUE(b.messages.at(0).content.starts_with("[app_groups.suggest@v4]\nYou tidy up"));
  EXPECT_EQ(a.messages.at(1), (ChatMessage{"user", first.json}));
  const std::string text = json::encode(a);
  EXPECT_EQ(text.find("\"tools\""), std::string::npos);
  EXPECT_NE(text.find(R"("response_format":{"type":"json_object"},"thinking":{"type":"enabled"},)"
                      R"("reasoning_effort":"low","max_tokens":16384,"stream":false})"),
            std::string::npos);

  auto tool = [](std::string n) { return ToolDefinition{"function", {std::move(n), std::nullopt, std::nullopt}}; };
  auto r = build_chat_request("m", "sys", {tool("b"), tool("ab"), tool("a")}, {});
  std::vector<std::string> names;
  for (const auto& t : r.tools) names.push_back(t.function.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(r.messages, (std::vector<ChatMessage>{{"system", "sys"}}));
}

}  // namespace
}  // namespace sorvane::focus

#include "platform/shell/async_answer.hpp"
#include "platform/shell/shell.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/json/text.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sorvane::platform {
namespace {

struct RecordingEvents : EventSink {
  std::vector<std::string> lines;
  void emit(std::string_view event, std::optional<std::string_view> window, const json::Value& payload) override {
    lines.push_back(std::string(event) + "@" + std::string(window.value_or("*")) + " " + json::to_text(payload));
  }
};

// Collects answers from any thread.
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Answer> got;

  AnswerSink sink() {
    return [this](Answer a) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(a));
      cv.notify_all();
    };
  }
  void wait_for(size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= n; }));
  }
};

TEST(StateRegistry, FirstRegistrationWins) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<int>(), nullptr);
  EXPECT_TRUE(registry.manage(1));
  EXPECT_FALSE(registry.manage(2));
  ASSERT_NE(registry.try_get<int>(), nullptr);
  EXPECT_EQ(*registry.try_get<int>(), 1);
  // The refused value is released at once.
  auto tracker = std::make_shared<int>(0);
  std::weak_ptr<int> weak = tracker;
  EXPECT_TRUE(registry.manage(std::string("first")));
  struct Holder { std::shared_ptr<int> p; };
  EXPECT_TRUE(registry.manage(Holder{}));
  EXPECT_FALSE(registry.manage(Holder{std::move(tracker)}));
  EXPECT_TRUE(weak.expired());
}

TEST(Windows, ShowHideFocusAndEvents) {
  RecordingEvents events;
  async::Runtime runtime({.workers = 1});
  Shell shell(events, runtime.executor());
  EXPECT_TRUE(shell.windows().create("main"));
  EXPECT_FALSE(shell.windows().create("main"));
  EXPECT_FALSE(shell.windows().show("nowhere"));
  EXPECT_TRUE(shell.windows().focus("main"));
  EXPECT_TRUE(shell.windows().state("main")->visible);
  EXPECT_TRUE(shell.windows().hide("main"));
  EXPECT_FALSE(shell.windows().state("main")->focused);

  std::vector<std::string> heard;
  auto id = shell.listen("auth:logged_out", [&](const json::Value& p) { heard.push_back(json::to_text(p)); });
  EXPECT_TRUE(shell.emit_to("main", "tray:navigate", json::Value("home")));
  EXPECT_EQ(shell.emit_to("floating", "x:y", json::Value()).error(), "no window labelled floating");
  EXPECT_EQ(shell.emit_all("bad name", json::Value()).error(), "invalid event name");
  EXPECT_EQ(shell.emit_all("", json::Value()).error(), "invalid event name");
  EXPECT_TRUE(shell.emit_all("auth:logged_out", json::Value("forced")));
  shell.unlisten(id);
  EXPECT_TRUE(shell.emit_all("auth:logged_out", json::Value()));
  EXPECT_EQ(events.lines, (std::vector<std::string>{"tray:navigate@main \"home\"", "auth:logged_out@* \"forced\"",
                                                    "auth:logged_out@* null"}));
  EXPECT_EQ(heard, std::vector<std::string>{"\"forced\""});
}

TEST(CommandBridge, UnknownNamesAreRejectedAndKnownOnesAnswerOnce) {
  RecordingEvents events;
  async::Runtime runtime({.workers = 2});
  Shell shell(events, runtime.executor());
  shell.set_router([&](Invocation&& inv) {
    if (inv.command == "echo") {
      spawn_answer(shell.executor(), inv.command, inv.reply, [payload = std::move(inv.payload)]() -> boost::asio::awaitable<Answer> {
        co_return Answer{true, json::to_text(json::Value(std::get<json::Object>(payload))), {}};
      });
      return true;
    }
    if (inv.command == "boom") {
      spawn_answer(shell.executor(), inv.command, inv.reply, []() -> boost::asio::awaitable<Answer> {
        throw std::runtime_error("body failed");
        co_return Answer{};
      });
      return true;
    }
    return false;
  });

  Answers answers;
  auto invoke = [&](std::string name, json::Object args = {}) {
    shell.invoke(Invocation{name, "main", std::move(args), ReplyChannel(name, answers.sink())});
  };
  invoke("");
  invoke("echo", json::Object::from_members({{"a", json::Value(1)}}));
  invoke("boom");
  answers.wait_for(3);

  std::vector<std::string> texts;
  for (const auto& a : answers.got) texts.push_back(a.ok ? "ok " + a.json_text : "err " + json::to_text(a.error));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"err \"Command  not found\"",
                                             "err \"command boom ended without an answer\"",
                                             "ok {\"a\":1}"}));
}

TEST(ReplyChannel, SendsExactlyOneAnswer) {
  Answers answers;
  {
    ReplyChannel reply("x", answers.sink());
    EXPECT_TRUE(reply.resolve("null"));
    EXPECT_FALSE(reply.reject(json::Value("late")));
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(answers.got.size(), 1u);
}

}  // namespace
}  // namespace sorvane::platform

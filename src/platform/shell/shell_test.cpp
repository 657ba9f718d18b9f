#include "platform/shell/async_answer.hpp"
#include "platform/shell/shell.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/json/text.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>
#include <pthread.h>
#include <unistd.h>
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

// A context whose ACL grants the listed keys to the windows "main" and
// "floating" only.
struct TableContext final : AppContext {
  std::vector<WindowConfig> list{{"main", false}, {"floating", true}};
  std::set<std::string, std::less<>> granted;
  std::string_view identifier() const override { return "com.example.test"; }
  std::string_view product_name() const override { return "Test"; }
  std::string_view version() const override { return "1.0.0"; }
  std::span<const WindowConfig> windows() const override { return list; }
  const json::Value* plugin_settings(std::string_view) const override { return nullptr; }
  bool allows(std::string_view key, std::string_view window) const override {
    return granted.contains(key) && (window == "main" || window == "floating");
  }
};

TEST(ShellBuiltins, TheContextDecidesThenTheShellOrAPluginAnswers) {
  async::Runtime runtime({.workers = 1});
  RecordingEvents events;
  Shell shell(events, runtime.executor());
  bool routed = false;
  shell.set_router([&](Invocation&&) { return routed = true; });
  Answers answers;
  auto call = [&](std::string key, std::string window, json::Object args = {}) {
    answers.got.clear();
    shell.invoke(Invocation{key, std::move(window), std::move(args), ReplyChannel(key, answers.sink())});
    EXPECT_EQ(answers.got.size(), 1u) << key;
    const Answer& a = answers.got.at(0);
    return a.ok ? "ok " + a.json_text : "err " + json::to_text(a.error);
  };
  // No context: nothing is allowed.
  EXPECT_EQ(call("plugin:window|is_visible", "main"), R"(err "Command plugin:window|is_visible not allowed by ACL")");

  auto context = std::make_shared<TableContext>();
  context->granted = {"plugin:window|is_visible", "plugin:window|close", "plugin:window|show", "plugin:app|version",
                      "plugin:demo|ping"};
  shell.set_context(context);
  EXPECT_EQ(shell.windows().labels(), (std::vector<std::string>{"floating", "main"}));
  std::vector<std::string> inits;
  shell.add_plugin(Plugin{"first", [&](Shell&) { inits.push_back("first"); }, {}});
  shell.add_plugin(Plugin{"demo",
                          [&](Shell&) { inits.push_back("demo"); },
                          {{"plugin:demo|ping", [](Shell&, const Invocation& c) {
                              return Answer{true, "\"" + c.window + "\"", {}};
                            }}}});
  shell.init_plugins();
  EXPECT_EQ(inits, (std::vector<std::string>{"first", "demo"}));
  EXPECT_EQ(shell.plugin_names(), (std::vector<std::string>{"first", "demo"}));

  EXPECT_EQ(call("plugin:window|is_visible", "main"), "ok false");
  EXPECT_EQ(call("plugin:window|is_visible", "floating"), "ok true");
  EXPECT_EQ(call("plugin:window|is_visible", "main", json::Object::from_members({{"label", json::Value("floating")}})),
            "ok true");
  EXPECT_EQ(call("plugin:window|show", "main"), "ok null");
  EXPECT_EQ(call("plugin:window|is_visible", "main"), "ok true");
  EXPECT_EQ(call("plugin:demo|ping", "floating"), R"(ok "floating")");
  // The label decides exactly; a key not granted is refused; one granted
  // that nothing offers is not found.
  EXPECT_EQ(call("plugin:window|is_visible", "Main"), R"(err "Command plugin:window|is_visible not allowed by ACL")");
  EXPECT_EQ(call("plugin:window|set_size", "main"), R"(err "Command plugin:window|set_size not allowed by ACL")");
  EXPECT_EQ(call("plugin:app|version", "main"), R"(err "Command plugin:app|version not found")");
  EXPECT_FALSE(routed);

  // A close that no handler prevents destroys the window.
  int asked = 0;
  shell.bind_window_events("main", [&](WindowEvent& e) {
    ++asked;
    e.prevent_close = true;
  });
  EXPECT_EQ(call("plugin:window|close", "main"), "ok null");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(shell.windows().exists("main"));
  EXPECT_EQ(call("plugin:window|close", "main", json::Object::from_members({{"label", json::Value("floating")}})),
            "ok null");
  EXPECT_FALSE(shell.windows().exists("floating"));
}

TEST(ShellRunLoop, AnyThreadReachesTheLoopAndTheHandlerGatesExits) {
  async::Runtime runtime({.workers = 1});
  RecordingEvents events;
  Shell shell(events, runtime.executor());
  std::vector<std::string> seen;
  shell.set_run_event_handler([&](RunEvent& e) {
    if (e.kind == RunEvent::Kind::exit) {
      seen.push_back("exit");
      return;
    }
    seen.push_back("requested " + (e.code ? std::to_string(*e.code) : std::string("none")));
    e.prevented = !e.code.has_value();
  });
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::string input;
  shell.loop().watch(in[0], [&](std::string_view chunk) { input += chunk; },
                     [&] {
                       seen.push_back("end of input");
                       // From another thread: a request without a code is
                       // refused, one with a code ends the loop.
                       std::thread([&] {
                         shell.request_exit(std::nullopt);
                         shell.request_exit(3);
                       }).detach();
                     });
  ASSERT_EQ(::write(in[1], "abc", 3), 3);
  ::close(in[1]);
  EXPECT_EQ(shell.run(), 3);
  ::close(in[0]);
  EXPECT_EQ(input, "abc");
  EXPECT_EQ(seen, (std::vector<std::string>{"end of input", "requested none", "requested 3", "exit"}));
}

TEST(ShellRunLoop, EndsAtItsDeadline) {
  RunLoop loop;
  loop.quit_at(std::chrono::steady_clock::now());
  loop.run();  // returns instead of waiting for work that never comes
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = build_context_on_thread([&]() -> std::unique_ptr<AppContext> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return std::make_unique<TableContext>();
  });
  ASSERT_NE(context, nullptr);
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_thread([]() -> std::unique_ptr<AppContext> {
                throw std::runtime_error("unclosed bracket in pattern");
              }),
              ::testing::ExitedWithCode(101), "generated application context panicked during creation");
}

}  // namespace
}  // namespace sorvane::platform

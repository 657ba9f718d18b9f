#pragma once
// Test support: a shell with the router installed over a command set, and
// invocations whose answers the test can wait for.

#include "kernel/async/runtime.hpp"
#include "kernel/json/text.hpp"
#include "lib/router/router.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::router::testing {

struct RecordingEvents : platform::EventSink {
  std::mutex mutex;
  std::vector<std::string> lines;  // "event@window payload", window "*" for all

  void emit(std::string_view event, std::optional<std::string_view> window, const json::Value& payload) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(event) + "@" + std::string(window.value_or("*")) + " " + json::to_text(payload));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

// "ok:<json>" or "err:<json>".
inline std::string answer_text(const platform::Answer& answer) {
  return answer.ok ? "ok:" + answer.json_text : "err:" + json::to_text(answer.error);
}

// One invocation's answer, from whatever thread sends it.
class PendingAnswer {
 public:
  platform::AnswerSink sink() {
    return [state = state_](platform::Answer answer) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back(answer_text(answer));
      state->cv.notify_all();
    };
  }
  bool arrived() const {
    std::lock_guard lock(state_->mutex);
    return !state_->answers.empty();
  }
  // Waits for the answer; every answer the channel sent, in order.
  std::vector<std::string> wait() const {
    std::unique_lock lock(state_->mutex);
    const bool got = state_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return !state_->answers.empty(); });
    EXPECT_TRUE(got) << "no answer";
    return state_->answers;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class TestShell {
 public:
  TestShell() {
    shell.windows().create("main", false);
    install_router(shell, commands);
  }
  ~TestShell() { runtime.shutdown(); }

  // Invokes through the shell's command bridge; the answer may come later.
  PendingAnswer invoke(std::string command, platform::Payload payload = json::Object{}, std::string window = "main") {
    PendingAnswer pending;
    platform::ReplyChannel reply(command, pending.sink());
    shell.invoke(platform::Invocation{std::move(command), std::move(window), std::move(payload), std::move(reply)});
    return pending;
  }

  // Invokes and waits: "ok:<json>" or "err:<json>".
  std::string call(std::string command, platform::Payload payload = json::Object{}, std::string window = "main") {
    auto answers = invoke(std::move(command), std::move(payload), std::move(window)).wait();
    return answers.empty() ? std::string() : answers.front();
  }

  // An argument object from JSON text.
  static json::Object args(std::string_view text) { return json::parse(text)->as_object(); }

  async::Runtime runtime{async::Runtime::Options{.workers = 2, .blocking_threads = 1}};
  RecordingEvents events;
  platform::Shell shell{events, runtime.executor()};
  std::shared_ptr<CommandSet> commands = std::make_shared<CommandSet>();
};

}  // namespace sorvane::router::testing

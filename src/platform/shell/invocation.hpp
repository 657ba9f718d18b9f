#pragma once

#include "kernel/json/value.hpp"

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sorvane::platform {

// The argument payload of a page invocation: a JSON object keyed by
// parameter name, or raw bytes.
struct BytesPayload {
  std::string bytes;
};
using Payload = std::variant<json::Object, BytesPayload>;

// One answer to a page: success carries compact JSON text, failure a JSON
// value (an error object or an error text).
struct Answer {
  bool ok = true;
  std::string json_text;   // when ok
  json::Value error;       // when !ok
};

using AnswerSink = std::function<void(Answer)>;

// The reply channel of one invocation: accepts exactly one answer. Copies
// share the channel. When the last copy goes away unanswered (the command's
// task failed or was dropped), the page still gets one failure answer, so
// no call is left waiting forever.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  // `sink` is any callable taking an Answer; it is kept with the channel.
  template <class Sink>
    requires std::invocable<Sink&, Answer>
  ReplyChannel(std::string command, Sink sink)
      : state_(std::make_shared<StateWith<Sink>>(std::move(command), std::move(sink))) {}

  // Each returns false when an answer was already sent.
  bool resolve(std::string json_text) const;
  bool reject(json::Value error) const;
  bool answered() const;
  // The name of the invoked command.
  std::string_view command() const;

  // The text sent when a command ends without answering.
  static std::string dropped_text(std::string_view command);

 private:
  struct State {
    explicit State(std::string name) : command(std::move(name)) {}
    virtual ~State() = default;
    bool send(Answer answer);
    // Sends the dropped text unless an answer went out; for the destructor
    // of the derived state, while the sink still lives.
    void send_if_dropped();
    virtual void deliver(Answer answer) = 0;

    std::string command;
    std::atomic<bool> answered{false};
  };
  template <class Sink>
  struct StateWith final : State {
    StateWith(std::string name, Sink s) : State(std::move(name)), sink(std::move(s)) {}
    ~StateWith() override { send_if_dropped(); }
    void deliver(Answer answer) override { sink(std::move(answer)); }
    Sink sink;
  };

  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  std::string window;  // label of the invoking page's window
  Payload payload;
  ReplyChannel reply;
};

}  // namespace sorvane::platform

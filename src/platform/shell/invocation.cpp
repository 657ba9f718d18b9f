#include "platform/shell/invocation.hpp"

#include <atomic>

namespace sorvane::platform {

struct ReplyChannel::State {
  std::string command;
  AnswerSink sink;
  std::atomic<bool> answered{false};

  bool send(Answer answer) {
    if (answered.exchange(true, std::memory_order_acq_rel)) return false;
    if (sink) sink(std::move(answer));
    return true;
  }

  ~State() {
    if (!answered.load(std::memory_order_acquire)) {
      send(Answer{false, {}, json::Value(dropped_text(command))});
    }
  }
};

ReplyChannel::ReplyChannel(std::string command, AnswerSink sink)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

bool ReplyChannel::resolve(std::string json_text) const {
  return state_ && state_->send(Answer{true, std::move(json_text), {}});
}

bool ReplyChannel::reject(json::Value error) const {
  return state_ && state_->send(Answer{false, {}, std::move(error)});
}

bool ReplyChannel::answered() const {
  return state_ && state_->answered.load(std::memory_order_acquire);
}

std::string ReplyChannel::dropped_text(std::string_view command) {
  return "command " + std::string(command) + " ended without an answer";
}

}  // namespace sorvane::platform

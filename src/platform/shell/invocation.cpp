#include "platform/shell/invocation.hpp"

namespace sorvane::platform {

bool ReplyChannel::State::send(Answer answer) {
  if (answered.exchange(true, std::memory_order_acq_rel)) return false;
  deliver(std::move(answer));
  return true;
}

void ReplyChannel::State::send_if_dropped() {
  if (!answered.load(std::memory_order_acquire)) send(Answer{false, {}, json::Value(dropped_text(command))});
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

std::string_view ReplyChannel::command() const {
  return state_ ? std::string_view(state_->command) : std::string_view();
}

std::string ReplyChannel::dropped_text(std::string_view command) {
  return "command " + std::string(command) + " ended without an answer";
}

}  // namespace sorvane::platform

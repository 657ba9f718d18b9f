#pragma once

#include "kernel/json/value.hpp"

#include <functional>
#include <memory>
#include <string>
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
  ReplyChannel(std::string command, AnswerSink sink);

  // Each returns false when an answer was already sent.
  bool resolve(std::string json_text) const;
  bool reject(json::Value error) const;
  bool answered() const;

  // The text sent when a command ends without answering.
  static std::string dropped_text(std::string_view command);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  std::string window;  // label of the invoking page's window
  Payload payload;
  ReplyChannel reply;
};

}  // namespace sorvane::platform

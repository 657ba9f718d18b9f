#include "platform/shell/shell.hpp"

namespace sorvane::platform {

bool Shell::emit_to(std::string_view window, std::string_view event, const json::Value& payload) {
  if (!windows_.exists(std::string(window))) return false;
  events_.emit(event, window, payload);
  return true;
}

void Shell::emit_all(std::string_view event, const json::Value& payload) {
  events_.emit(event, std::nullopt, payload);
}

void Shell::invoke(Invocation invocation) {
  // The bridge keeps its own handle of the reply channel, so that it can
  // reject a name the router did not take.
  ReplyChannel reply = invocation.reply;
  std::string command = invocation.command;
  bool handled = router_ && router_(std::move(invocation));
  if (!handled) reply.reject(json::Value(not_found_text(command)));
}

std::string Shell::not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

}  // namespace sorvane::platform

#include "lib/router/command.hpp"

namespace sorvane::router {

std::expected<void, std::string> write_reply(std::string& out, const RawJson& reply) {
  out += reply.text;
  return {};
}

std::string state_missing_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text += command;
  text += " needs the state `";
  text += key;
  text += "`, which was never registered";
  return text;
}

std::string not_a_window_text(std::string_view command) {
  std::string text = "command ";
  text += command;
  text += " was not invoked from a window's page";
  return text;
}

platform::Answer success_answer_text(std::string json_text) { return platform::Answer{true, std::move(json_text), {}}; }

platform::Answer failure_answer(json::Value error) { return platform::Answer{false, {}, std::move(error)}; }

platform::Answer json_error_answer(std::string_view reason) {
  std::string text = "JSON error: ";
  text += reason;
  return failure_answer(json::Value(std::move(text)));
}

namespace param {

std::optional<std::string> Window::take(const Request& request, std::string& error) const {
  if (!request.shell->windows().exists(request.window)) {
    error = not_a_window_text(request.command);
    return std::nullopt;
  }
  return request.window;
}

}  // namespace param

CommandSet::CommandSet() = default;

bool CommandSet::add(Binding binding) {
  if (binding.row >= rows_.size()) return false;
  Binding& slot = rows_[binding.row];
  if (slot.task || slot.in_place) return false;
  slot = std::move(binding);
  return true;
}

const Binding* CommandSet::bound(std::size_t row) const {
  if (row >= rows_.size()) return nullptr;
  const Binding& binding = rows_[row];
  return (binding.task || binding.in_place) ? &binding : nullptr;
}

const Binding* CommandSet::bound(std::string_view name) const {
  auto row = find_command(name);
  return row ? bound(*row) : nullptr;
}

}  // namespace sorvane::router

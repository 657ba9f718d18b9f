#include "lib/router/router.hpp"

#include "kernel/logging/log.hpp"
#include "platform/shell/async_answer.hpp"

#include <exception>
#include <variant>

namespace sorvane::router {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::lib::router";

void send(const platform::ReplyChannel& reply, platform::Answer answer) {
  if (answer.ok) {
    reply.resolve(std::move(answer.json_text));
  } else {
    reply.reject(std::move(answer.error));
  }
}

}  // namespace

bool route_command(platform::Shell& shell, const std::shared_ptr<const CommandSet>& commands,
                   platform::Invocation&& invocation) {
  // An unknown name releases the invocation unanswered; the shell rejects it.
  platform::Invocation call = std::move(invocation);
  const auto row = find_command(call.command);
  if (!row) return false;
  const Binding* binding = commands->bound(*row);
  if (binding == nullptr) return false;

  Request request;
  request.shell = &shell;
  request.command = std::move(call.command);
  request.window = std::move(call.window);
  if (auto* object = std::get_if<json::Object>(&call.payload)) {
    request.args = json::Value(std::move(*object));
  } else {
    request.bytes_payload = true;
  }

  if (kCommands[*row].start == Start::task) {
    std::string name = request.command;
    platform::spawn_answer(shell.executor(), std::move(name), std::move(call.reply),
                           [commands, binding, request = std::move(request)]() {
                             // `commands` keeps the binding alive for the task.
                             return binding->task(request);
                           });
    return true;
  }

  try {
    send(call.reply, binding->in_place(request));
  } catch (const std::exception& e) {
    // The reply channel answers the page by itself once `call` is gone.
    SLOG_ERROR(kTarget, "in-place command failed", {"command", request.command}, {"error", e.what()});
  }
  return true;
}

void install_router(platform::Shell& shell, std::shared_ptr<const CommandSet> commands) {
  shell.set_router([&shell, commands = std::move(commands)](platform::Invocation&& invocation) {
    return route_command(shell, commands, std::move(invocation));
  });
}

}  // namespace sorvane::router

#pragma once
// The shell's asynchronous-answer operation: runs a command as a task on the
// shared runtime and sends what it yields through the invocation's reply
// channel. The caller never waits. A task that throws or is aborted drops
// its channel, which then answers the page once by itself.

#include "kernel/async/task.hpp"
#include "platform/shell/invocation.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

namespace sorvane::platform {

template <class F>
  requires std::same_as<typename std::invoke_result_t<F&>::value_type, Answer>
void spawn_answer(const boost::asio::any_io_executor& executor, std::string name, ReplyChannel reply, F make) {
  async::spawn(executor, std::move(name),
               [reply = std::move(reply), make = std::move(make)]() mutable -> boost::asio::awaitable<void> {
                 Answer answer = co_await make();
                 if (answer.ok) {
                   reply.resolve(std::move(answer.json_text));
                 } else {
                   reply.reject(std::move(answer.error));
                 }
               })
      .detach();
}

}  // namespace sorvane::platform

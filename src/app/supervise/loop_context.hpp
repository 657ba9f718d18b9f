#pragma once
// What a supervised job is run with: the context that the feature registry's
// background loops receive (registry::LoopFn). A feature registers its job
// under the task's name,
//
//   supervise::register_job(f, "notes.sync", [](registry::LoopContext& ctx) -> awaitable<void> {
//     co_await run_notes_sync(ctx.session->handles->try_get<NotesSync>(), ctx.token);
//   });
//
// and each run of the task calls it with a fresh context: another handle on
// the task's token, the session's shared inputs, and for the tasks behind a
// mailbox the run's private command queue. A job that ends other than by a
// plain return (only the focus poll does) says so in `exit`.

#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "app/supervise/mailbox.hpp"
#include "app/supervise/session_inputs.hpp"
#include "app/supervise/supervisor.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/channel.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::registry {

struct LoopContext {
  std::string_view task;
  platform::Shell* app = nullptr;
  async::CancellationToken token;
  std::shared_ptr<const supervise::SessionInputs> session;
  supervise::TaskExit exit = supervise::TaskExit::completed();

  // The run's private command queue, when the task reads one of type T.
  template <class T>
  async::Receiver<T>* commands() {
    if (commands_type_ == nullptr || *commands_type_ != typeid(T)) return nullptr;
    return static_cast<async::Receiver<T>*>(commands_.get());
  }
  template <class T>
  void set_commands(async::Receiver<T> receiver) {
    commands_ = std::make_shared<async::Receiver<T>>(std::move(receiver));
    commands_type_ = &typeid(T);
  }

 private:
  std::shared_ptr<void> commands_;
  const std::type_info* commands_type_ = nullptr;
};

}  // namespace sorvane::registry

namespace sorvane::supervise {

// A typed mailbox behind the session's table of mailboxes.
template <class T>
class TypedMailbox final : public AnyMailbox {
 public:
  explicit TypedMailbox(std::shared_ptr<TaskMailbox<T>> mailbox) : mailbox_(std::move(mailbox)) {}

  boost::asio::awaitable<void> run(
      registry::LoopContext& ctx,
      const std::function<boost::asio::awaitable<void>(registry::LoopContext&)>& job) override {
    return run_with_mailbox(mailbox_, mailbox_->capacity(), [&ctx, &job](async::Receiver<T> commands) {
      ctx.set_commands(std::move(commands));
      return job(ctx);
    });
  }

 private:
  std::shared_ptr<TaskMailbox<T>> mailbox_;
};

template <class T>
std::shared_ptr<AnyMailbox> erase_mailbox(std::shared_ptr<TaskMailbox<T>> mailbox) {
  return std::make_shared<TypedMailbox<T>>(std::move(mailbox));
}

}  // namespace sorvane::supervise

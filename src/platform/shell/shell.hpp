#pragma once

#include "kernel/json/value.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/run_loop.hpp"
#include "platform/shell/state_registry.hpp"
#include "platform/shell/windows.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform {

// Where events to the pages go. `window` is the target window's label, or
// nothing for every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::optional<std::string_view> window,
                    const json::Value& payload) = 0;
  // A payload already written as compact JSON text, whose key order must
  // reach the pages as written. By default it goes through emit().
  virtual void emit_text(std::string_view event, std::optional<std::string_view> window,
                         std::string_view payload_json);
};

class Shell;

// A built-in command of the shell or of a plug-in: answers in place.
using BuiltinCommand = std::function<Answer(Shell& shell, const Invocation& call)>;

// A plug-in, known by its name. `init` runs once when the shell is built, in
// the order the plug-ins were added; `commands` are its built-in commands,
// keyed "plugin:<facility>|<command>".
struct Plugin {
  std::string name;
  std::function<void(Shell&)> init;
  std::map<std::string, BuiltinCommand, std::less<>> commands;
};

// A run event: an exit was asked for (with its code, or none), which the
// handler may prevent; or the final exit, after which the loop is gone.
struct RunEvent {
  enum class Kind : std::uint8_t { exit_requested, exit };
  Kind kind = Kind::exit;
  std::optional<int> code;
  bool prevented = false;
};

// A window event; a close request that no handler prevents destroys the
// window.
struct WindowEvent {
  enum class Kind : std::uint8_t { close_requested };
  Kind kind = Kind::close_requested;
  std::string label;
  bool prevent_close = false;
};

// The desktop shell as the core sees it: the application handle that
// commands and loops receive. It owns the process-state registry, the
// windows and the event loop, and delivers events through its sink.
class Shell {
 public:
  // Returns whether the router knew the command name.
  using Router = std::function<bool(Invocation&&)>;

  // Offers the window facility's built-in commands "show", "hide", "close"
  // and "is_visible" (the target is the argument "label", else the calling
  // window).
  Shell(EventSink& events, boost::asio::any_io_executor executor);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  StateRegistry& states() { return states_; }
  Windows& windows() { return windows_; }
  RunLoop& loop() { return loop_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

  // The application context: its windows are created here (hidden unless it
  // says otherwise) and it decides every built-in command. Without one, every
  // built-in command is refused.
  void set_context(std::shared_ptr<const AppContext> context);
  const AppContext* context() const { return context_.get(); }

  // Plug-ins, added in order before init_plugins() runs each one's init.
  void add_plugin(Plugin plugin);
  std::vector<std::string> plugin_names() const;
  void init_plugins();
  // A built-in command of the shell itself ("plugin:window|show", ...).
  void add_builtin(std::string key, BuiltinCommand command);

  // From any thread: asks the loop to exit with `code` (none: no code). The
  // run-event handler sees the request on the loop's thread and may prevent
  // it; otherwise the loop ends with that code (0 when none).
  void request_exit(std::optional<int> code);
  void set_run_event_handler(std::function<void(RunEvent&)> handler) { run_event_handler_ = std::move(handler); }
  // Runs the loop until an exit goes through, or until something ends the
  // loop itself (then the code is 0), then hands the handler the final exit.
  // Returns the exit code.
  int run();

  // Window events: handlers bound to a window by label, in binding order.
  void bind_window_events(std::string label, std::function<void(WindowEvent&)> handler);
  // Asks to close the window; false when no window has the label.
  bool close_window(const std::string& label);

  // Emits to one window or to every window; native listeners of the event
  // hear it too. An emit fails when the event name is not one the pages can
  // receive (letters, digits, "-", "/", ":" and "_", not empty) or the window
  // does not exist; the failure is a text.
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                           const json::Value& payload);
  std::expected<void, std::string> emit_all(std::string_view event, const json::Value& payload);
  // The same with a payload written as JSON text, which the pages receive
  // compactly with its key order kept; the text must be valid JSON.
  std::expected<void, std::string> emit_text_to(std::string_view window, std::string_view event,
                                                std::string_view payload_json);
  std::expected<void, std::string> emit_text_all(std::string_view event, std::string_view payload_json);

  // Native listeners of an event, called on the emitting thread after the
  // pages were told. They must not block; long work is spawned as a task.
  using Listener = std::function<void(const json::Value& payload)>;
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);

  static bool valid_event_name(std::string_view event);

  // The command bridge: installed once; each invocation whose name the
  // router does not know is rejected with "Command <name> not found". A
  // built-in command ("plugin:" keys) never reaches the router: the context
  // decides it ("Command <key> not allowed by ACL"), then the shell or a
  // plug-in answers it, or it is not found.
  void set_router(Router router) { router_ = std::move(router); }
  void invoke(Invocation invocation);

  static std::string not_found_text(std::string_view command);

 private:
  EventSink& events_;
  boost::asio::any_io_executor executor_;
  StateRegistry states_;
  Windows windows_;
  RunLoop loop_;
  Router router_;
  std::shared_ptr<const AppContext> context_;
  std::vector<Plugin> plugins_;
  std::map<std::string, BuiltinCommand, std::less<>> builtins_;
  std::function<void(RunEvent&)> run_event_handler_;
  int exit_code_ = 0;
  std::mutex window_events_mutex_;
  std::multimap<std::string, std::shared_ptr<std::function<void(WindowEvent&)>>> window_events_;

  void invoke_builtin(Invocation&& invocation);

  std::expected<void, std::string> emit_text(std::optional<std::string_view> window, std::string_view event,
                                             std::string_view payload_json);
  void notify_listeners(std::string_view event, const json::Value& payload);
  std::mutex listeners_mutex_;
  std::uint64_t next_listener_ = 0;
  std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace sorvane::platform

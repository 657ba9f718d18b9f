#pragma once

#include "kernel/json/value.hpp"
#include "platform/shell/invocation.hpp"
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

// The desktop shell as the core sees it: the application handle that
// commands and loops receive. It owns the process-state registry and the
// windows, and delivers events through its sink.
class Shell {
 public:
  // Returns whether the router knew the command name.
  using Router = std::function<bool(Invocation&&)>;

  Shell(EventSink& events, boost::asio::any_io_executor executor)
      : events_(events), executor_(std::move(executor)) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  StateRegistry& states() { return states_; }
  Windows& windows() { return windows_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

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
  // router does not know is rejected with "Command <name> not found".
  void set_router(Router router) { router_ = std::move(router); }
  void invoke(Invocation invocation);

  static std::string not_found_text(std::string_view command);

 private:
  EventSink& events_;
  boost::asio::any_io_executor executor_;
  StateRegistry states_;
  Windows windows_;
  Router router_;

  std::expected<void, std::string> emit_text(std::optional<std::string_view> window, std::string_view event,
                                             std::string_view payload_json);
  void notify_listeners(std::string_view event, const json::Value& payload);
  std::mutex listeners_mutex_;
  std::uint64_t next_listener_ = 0;
  std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace sorvane::platform

#include "platform/shell/shell.hpp"

#include "kernel/json/text.hpp"

namespace sorvane::platform {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

Answer ok_text(std::string text) { return Answer{true, std::move(text), {}}; }
Answer failure(std::string text) { return Answer{false, {}, json::Value(std::move(text))}; }

// The window a window command acts on: its "label" argument, else the
// calling window.
std::string target_window(const Invocation& call) {
  if (const auto* args = std::get_if<json::Object>(&call.payload)) {
    if (const json::Value* label = args->find("label"); label != nullptr && label->is_string()) {
      return std::string(label->as_string());
    }
  }
  return call.window;
}

std::string no_window_text(std::string_view label) { return "window not found: " + std::string(label); }

}  // namespace

Shell::Shell(EventSink& events, boost::asio::any_io_executor executor)
    : events_(events), executor_(std::move(executor)) {
  add_builtin("plugin:window|show", [](Shell& shell, const Invocation& call) {
    std::string label = target_window(call);
    return shell.windows().show(label) ? ok_text("null") : failure(no_window_text(label));
  });
  add_builtin("plugin:window|hide", [](Shell& shell, const Invocation& call) {
    std::string label = target_window(call);
    return shell.windows().hide(label) ? ok_text("null") : failure(no_window_text(label));
  });
  add_builtin("plugin:window|close", [](Shell& shell, const Invocation& call) {
    std::string label = target_window(call);
    return shell.close_window(label) ? ok_text("null") : failure(no_window_text(label));
  });
  add_builtin("plugin:window|is_visible", [](Shell& shell, const Invocation& call) {
    std::string label = target_window(call);
    auto state = shell.windows().state(label);
    if (!state) return failure(no_window_text(label));
    return ok_text(state->visible ? "true" : "false");
  });
}

void Shell::set_context(std::shared_ptr<const AppContext> context) {
  context_ = std::move(context);
  for (const WindowConfig& window : context_->windows()) windows_.create(window.label, window.visible);
}

void Shell::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

std::vector<std::string> Shell::plugin_names() const {
  std::vector<std::string> names;
  for (const Plugin& plugin : plugins_) names.push_back(plugin.name);
  return names;
}

void Shell::init_plugins() {
  for (Plugin& plugin : plugins_) {
    for (auto& [key, command] : plugin.commands) builtins_.insert_or_assign(key, command);
    if (plugin.init) plugin.init(*this);
  }
}

void Shell::add_builtin(std::string key, BuiltinCommand command) {
  builtins_.insert_or_assign(std::move(key), std::move(command));
}

void Shell::request_exit(std::optional<int> code) {
  loop_.post([this, code] {
    RunEvent event{RunEvent::Kind::exit_requested, code, false};
    if (run_event_handler_) run_event_handler_(event);
    if (event.prevented) return;
    exit_code_ = code.value_or(0);
    loop_.quit();
  });
}

int Shell::run() {
  loop_.run();
  RunEvent event{RunEvent::Kind::exit, exit_code_, false};
  if (run_event_handler_) run_event_handler_(event);
  return exit_code_;
}

void Shell::bind_window_events(std::string label, std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(window_events_mutex_);
  window_events_.emplace(std::move(label), std::make_shared<std::function<void(WindowEvent&)>>(std::move(handler)));
}

bool Shell::close_window(const std::string& label) {
  if (!windows_.exists(label)) return false;
  std::vector<std::shared_ptr<std::function<void(WindowEvent&)>>> handlers;
  {
    std::lock_guard lock(window_events_mutex_);
    auto [first, last] = window_events_.equal_range(label);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  WindowEvent event{WindowEvent::Kind::close_requested, label, false};
  for (const auto& handler : handlers) (*handler)(event);
  if (!event.prevent_close) windows_.destroy(label);
  return true;
}

bool Shell::valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> Shell::emit_to(std::string_view window, std::string_view event,
                                                const json::Value& payload) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  if (!windows_.exists(std::string(window))) return std::unexpected("no window labelled " + std::string(window));
  events_.emit(event, window, payload);
  notify_listeners(event, payload);
  return {};
}

std::expected<void, std::string> Shell::emit_all(std::string_view event, const json::Value& payload) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  events_.emit(event, std::nullopt, payload);
  notify_listeners(event, payload);
  return {};
}

void EventSink::emit_text(std::string_view event, std::optional<std::string_view> window,
                          std::string_view payload_json) {
  auto payload = json::parse(payload_json);
  emit(event, window, payload ? *payload : json::Value());
}

std::expected<void, std::string> Shell::emit_text_to(std::string_view window, std::string_view event,
                                                     std::string_view payload_json) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  if (!windows_.exists(std::string(window))) return std::unexpected("no window labelled " + std::string(window));
  return emit_text(window, event, payload_json);
}

std::expected<void, std::string> Shell::emit_text_all(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  return emit_text(std::nullopt, event, payload_json);
}

std::expected<void, std::string> Shell::emit_text(std::optional<std::string_view> window, std::string_view event,
                                                  std::string_view payload_json) {
  // The pages take one event a line: the text goes out compactly, in its
  // own key order.
  auto compacted = json::compact(payload_json);
  if (!compacted) return std::unexpected("event payload is not JSON: " + compacted.error().text());
  events_.emit_text(event, window, *compacted);
  notify_listeners(event, *json::parse(*compacted));
  return {};
}

std::uint64_t Shell::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  std::uint64_t id = ++next_listener_;
  listeners_.emplace(id, std::make_pair(std::move(event), std::make_shared<Listener>(std::move(listener))));
  return id;
}

void Shell::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void Shell::notify_listeners(std::string_view event, const json::Value& payload) {
  // Listeners run outside the lock so that they may listen or emit.
  std::vector<std::shared_ptr<Listener>> hearing;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) hearing.push_back(entry.second);
    }
  }
  for (const auto& listener : hearing) (*listener)(payload);
}

void Shell::invoke_builtin(Invocation&& invocation) {
  const std::string& key = invocation.command;
  if (context_ == nullptr || !context_->allows(key, invocation.window)) {
    invocation.reply.reject(json::Value(acl_refusal_text(key)));
    return;
  }
  auto it = builtins_.find(key);
  if (it == builtins_.end()) {
    invocation.reply.reject(json::Value(not_found_text(key)));
    return;
  }
  Answer answer = it->second(*this, invocation);
  if (answer.ok) {
    invocation.reply.resolve(std::move(answer.json_text));
  } else {
    invocation.reply.reject(std::move(answer.error));
  }
}

void Shell::invoke(Invocation invocation) {
  if (invocation.command.starts_with(kPluginPrefix)) return invoke_builtin(std::move(invocation));
  // The bridge keeps its own handle of the reply channel, so that it can
  // reject a name the router did not take.
  ReplyChannel reply = invocation.reply;
  bool handled = router_ && router_(std::move(invocation));
  if (!handled) reply.reject(json::Value(not_found_text(reply.command())));
}

std::string Shell::not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

}  // namespace sorvane::platform

#include "platform/shell/shell.hpp"

#include "kernel/json/text.hpp"

namespace sorvane::platform {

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

void Shell::invoke(Invocation invocation) {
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

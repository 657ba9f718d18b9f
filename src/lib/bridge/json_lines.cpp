#include "lib/bridge/json_lines.hpp"

#include "kernel/json/text.hpp"

#include <cerrno>
#include <unistd.h>

namespace sorvane::bridge {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace

JsonLinesBridge::JsonLinesBridge(int out_fd, Options options)
    : out_fd_(out_fd), options_(std::move(options)) {}

void JsonLinesBridge::write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(out_mutex_);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(out_fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone; nothing left to tell it
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void JsonLinesBridge::write_error(std::string_view id_json, std::string_view problem) {
  std::string line = "{\"id\":";
  line += id_json;
  line += ",\"err\":";
  json::append_quoted(line, problem);
  line += '}';
  write_line(std::move(line));
}

void JsonLinesBridge::emit(std::string_view event, std::optional<std::string_view> window,
                           const json::Value& payload) {
  emit_text(event, window, json::to_text(payload));
}

void JsonLinesBridge::emit_text(std::string_view event, std::optional<std::string_view> window,
                                std::string_view payload_json) {
  std::string line = "{\"event\":";
  json::append_quoted(line, event);
  line += ",\"window\":";
  line += window ? quoted(*window) : std::string("null");
  line += ",\"payload\":";
  line += payload_json;
  line += '}';
  write_line(std::move(line));
}

void JsonLinesBridge::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = json::parse(line);
  if (!parsed) return write_error("null", "malformed line: " + parsed.error().text());
  const json::Object* object = parsed->if_object();
  if (object == nullptr) return write_error("null", "malformed line: expected a JSON object");

  const json::Value* id = object->find("id");
  if (id == nullptr) return write_error("null", "missing field \"id\"");
  std::string id_json = json::to_text(*id);

  const json::Value* cmd = object->find("cmd");
  if (cmd == nullptr) return write_error(id_json, "missing field \"cmd\"");
  if (!cmd->is_string()) return write_error(id_json, "field \"cmd\" must be a string");

  std::string window = options_.default_window;
  if (const json::Value* w = object->find("window")) {
    if (!w->is_string()) return write_error(id_json, "field \"window\" must be a string");
    window = w->as_string();
  }

  const json::Value* args = object->find("args");
  const json::Value* bytes = object->find("bytes");
  platform::Payload payload = json::Object{};
  if (args != nullptr && bytes != nullptr) {
    return write_error(id_json, "fields \"args\" and \"bytes\" exclude each other");
  }
  if (args != nullptr) {
    if (!args->is_object()) return write_error(id_json, "field \"args\" must be an object");
    payload = args->as_object();
  } else if (bytes != nullptr) {
    if (!bytes->is_string()) return write_error(id_json, "field \"bytes\" must be a string");
    payload = platform::BytesPayload{bytes->as_string()};
  }

  if (shell_ == nullptr) return write_error(id_json, "no shell attached");

  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  auto sink = [this, id_json](platform::Answer answer) {
    std::string out = "{\"id\":";
    out += id_json;
    if (answer.ok) {
      out += ",\"ok\":";
      out += answer.json_text;
    } else {
      out += ",\"err\":";
      json::write(out, answer.error);
    }
    out += '}';
    write_line(std::move(out));
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) idle_.notify_all();
  };
  std::string name = cmd->as_string();
  platform::ReplyChannel reply(name, std::move(sink));
  shell_->invoke(platform::Invocation{std::move(name), std::move(window), std::move(payload), std::move(reply)});
}

std::size_t JsonLinesBridge::in_flight() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

bool JsonLinesBridge::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(pending_mutex_);
  return idle_.wait_for(lock, limit, [&] { return pending_ == 0; });
}

std::size_t JsonLinesBridge::run(int in_fd, std::chrono::milliseconds drain_limit) {
  std::string line;
  bool overflow = false;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!overflow) {
        if (line.size() + piece.size() > options_.max_line_bytes) {
          overflow = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (overflow) {
        write_error("null", "line exceeds " + std::to_string(options_.max_line_bytes) + " bytes");
        overflow = false;
      } else {
        handle_line(line);
      }
      line.clear();
    }
  }
  // A last line without a line feed still counts.
  if (overflow) {
    write_error("null", "line exceeds " + std::to_string(options_.max_line_bytes) + " bytes");
  } else if (!line.empty()) {
    handle_line(line);
  }
  wait_idle(drain_limit);
  return in_flight();
}

}  // namespace sorvane::bridge

#include "lib/bridge/json_lines.hpp"

#include "kernel/json/text.hpp"
#include "kernel/json/text_reader.hpp"

#include <cerrno>
#include <unistd.h>

namespace sorvane::bridge {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// JSON text as one line: text with line breaks is written compactly.
void append_one_line(std::string& out, std::string_view json_text) {
  if (json_text.find_first_of("\r\n") == std::string_view::npos) {
    out += json_text;
    return;
  }
  auto compacted = json::compact(json_text);
  if (compacted) {
    out += *compacted;
  } else {
    // Not JSON: still one line, whitespace between tokens as spaces.
    for (char c : json_text) out += (c == '\r' || c == '\n') ? ' ' : c;
  }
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
  append_one_line(line, payload_json);
  line += '}';
  write_line(std::move(line));
}

void JsonLinesBridge::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // One pass over the line: the id keeps the text it was sent as, the
  // arguments become a tree, anything else is stepped over. A repeated key
  // keeps its last value.
  json::PieceReader in(line);
  std::string_view id_text;
  bool has_id = false;
  json::Value cmd, window, args, bytes;
  bool has_cmd = false, has_window = false, has_args = false, has_bytes = false;
  auto malformed = [&] { write_error("null", "malformed line: " + in.error().text()); };
  if (!in.enter_object()) {
    std::string_view ignored;
    if (!in.skip(ignored) || !in.finish()) return malformed();
    return write_error("null", "malformed line: expected a JSON object");
  }
  std::string key;
  for (bool has = true;;) {
    if (!in.next_member(key, has)) return malformed();
    if (!has) break;
    bool read;
    if (key == "id") {
      read = in.skip(id_text);
      has_id = true;
    } else if (key == "cmd") {
      read = in.value(cmd);
      has_cmd = true;
    } else if (key == "window") {
      read = in.value(window);
      has_window = true;
    } else if (key == "args") {
      read = in.value(args);
      has_args = true;
    } else if (key == "bytes") {
      read = in.value(bytes);
      has_bytes = true;
    } else {
      std::string_view ignored;
      read = in.skip(ignored);
    }
    if (!read) return malformed();
  }
  if (!in.finish()) return malformed();

  if (!has_id) return write_error("null", "missing field \"id\"");
  std::string id_json(id_text);
  if (!has_cmd) return write_error(id_json, "missing field \"cmd\"");
  if (!cmd.is_string()) return write_error(id_json, "field \"cmd\" must be a string");

  std::string window_label = options_.default_window;
  if (has_window) {
    if (!window.is_string()) return write_error(id_json, "field \"window\" must be a string");
    window_label = window.as_string();
  }

  platform::Payload payload = json::Object{};
  if (has_args && has_bytes) {
    return write_error(id_json, "fields \"args\" and \"bytes\" exclude each other");
  }
  if (has_args) {
    if (!args.is_object()) return write_error(id_json, "field \"args\" must be an object");
    payload = std::move(args.as_object());
  } else if (has_bytes) {
    if (!bytes.is_string()) return write_error(id_json, "field \"bytes\" must be a string");
    payload = platform::BytesPayload{std::string(bytes.as_string())};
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
      append_one_line(out, answer.json_text);
    } else {
      out += ",\"err\":";
      json::write(out, answer.error);
    }
    out += '}';
    write_line(std::move(out));
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) idle_.notify_all();
  };
  std::string name(cmd.as_string());
  platform::ReplyChannel reply(name, std::move(sink));
  shell_->invoke(platform::Invocation{std::move(name), std::move(window_label), std::move(payload), std::move(reply)});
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

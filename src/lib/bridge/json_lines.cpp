#include "lib/bridge/json_lines.hpp"

#include "kernel/json/text.hpp"
#include "kernel/json/text_reader.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sorvane::bridge {
namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 16;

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

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone; nothing left to tell it
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

JsonLinesBridge::JsonLinesBridge(int out_fd, Options options)
    : out_fd_(out_fd), options_(std::move(options)) {}

template <class Append>
void JsonLinesBridge::write_line(Append&& append) {
  std::unique_lock lock(out_mutex_);
  append(held_);
  held_ += '\n';
  if (!holding_ && !writing_) flush(lock);
}

void JsonLinesBridge::flush(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (!held_.empty()) {
    std::swap(held_, being_written_);
    lock.unlock();
    write_all(out_fd_, being_written_);
    being_written_.clear();
    lock.lock();
  }
  writing_ = false;
}

void JsonLinesBridge::hold_output() {
  std::lock_guard lock(out_mutex_);
  holding_ = true;
}

void JsonLinesBridge::release_output() {
  std::unique_lock lock(out_mutex_);
  holding_ = false;
  if (!writing_) flush(lock);
}

void JsonLinesBridge::write_error(std::string_view id_json, std::string_view problem) {
  write_line([&](std::string& out) {
    out += "{\"id\":";
    out += id_json;
    out += ",\"err\":";
    json::append_quoted(out, problem);
    out += '}';
  });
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
  if (window) {
    json::append_quoted(line, *window);
  } else {
    line += "null";
  }
  line += ",\"payload\":";
  append_one_line(line, payload_json);
  line += '}';
  write_line([&](std::string& out) { out += line; });
}

void JsonLinesBridge::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // One pass over the line: the id keeps the text it was sent as, the
  // arguments become a tree, anything else is stepped over. A repeated key
  // keeps its last value.
  json::PieceReader in(line);
  std::string_view id_text;
  std::string cmd, window;
  json::Value args, bytes;
  bool has_id = false, has_cmd = false, has_window = false, has_args = false, has_bytes = false;
  bool cmd_is_text = false, window_is_text = false;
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
      read = in.string_or_skip(cmd, cmd_is_text);
      has_cmd = true;
    } else if (key == "window") {
      read = in.string_or_skip(window, window_is_text);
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
  if (!has_cmd) return write_error(id_text, "missing field \"cmd\"");
  if (!cmd_is_text) return write_error(id_text, "field \"cmd\" must be a string");
  if (!has_window) {
    window = options_.default_window;
  } else if (!window_is_text) {
    return write_error(id_text, "field \"window\" must be a string");
  }

  platform::Payload payload = json::Object{};
  if (has_args && has_bytes) {
    return write_error(id_text, "fields \"args\" and \"bytes\" exclude each other");
  }
  if (has_args) {
    if (!args.is_object()) return write_error(id_text, "field \"args\" must be an object");
    payload = std::move(args.as_object());
  } else if (has_bytes) {
    if (!bytes.is_string()) return write_error(id_text, "field \"bytes\" must be a string");
    payload = platform::BytesPayload{std::string(bytes.as_string())};
  }

  if (shell_ == nullptr) return write_error(id_text, "no shell attached");

  pending_.fetch_add(1, std::memory_order_relaxed);
  auto sink = [this, id_json = std::string(id_text)](platform::Answer answer) {
    std::string one_line;
    std::string_view result = answer.json_text;
    if (answer.ok && result.find_first_of("\r\n") != std::string_view::npos) {
      append_one_line(one_line, result);
      result = one_line;
    }
    write_line([&](std::string& out) {
      out += "{\"id\":";
      out += id_json;
      if (answer.ok) {
        out += ",\"ok\":";
        out += result;
      } else {
        out += ",\"err\":";
        json::write(out, answer.error);
      }
      out += '}';
    });
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      {
        // Taking the lock orders this after a waiter's check of the count.
        std::lock_guard lock(pending_mutex_);
        idle_.notify_all();
      }
      if (on_idle_) on_idle_();
    }
  };
  platform::ReplyChannel reply(cmd, std::move(sink));
  shell_->invoke(platform::Invocation{std::move(cmd), std::move(window), std::move(payload), std::move(reply)});
}

std::size_t JsonLinesBridge::in_flight() const { return pending_.load(std::memory_order_acquire); }

bool JsonLinesBridge::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(pending_mutex_);
  return idle_.wait_for(lock, limit, [&] { return pending_.load(std::memory_order_acquire) == 0; });
}

void JsonLinesBridge::feed(std::string_view chunk) {
  hold_output();
  while (!chunk.empty()) {
    std::size_t nl = chunk.find('\n');
    std::string_view piece = chunk.substr(0, nl);
    if (!overflow_ && partial_.size() + piece.size() > options_.max_line_bytes) {
      overflow_ = true;
      std::string().swap(partial_);
    }
    if (nl == std::string_view::npos) {
      if (!overflow_) partial_.append(piece);
      break;
    }
    chunk.remove_prefix(nl + 1);
    if (overflow_) {
      write_error("null", "line exceeds " + std::to_string(options_.max_line_bytes) + " bytes");
      overflow_ = false;
    } else if (partial_.empty()) {
      handle_line(piece);  // the whole line is in this chunk
    } else {
      partial_.append(piece);
      if (partial_.size() > kReadChunk) {
        // Reading a long line takes a while: what is held goes out first,
        // and answers from other threads are not held meanwhile.
        release_output();
        handle_line(partial_);
        hold_output();
        // Nor is its room kept for the short lines after it.
        std::string().swap(partial_);
      } else {
        handle_line(partial_);
        partial_.clear();
      }
    }
  }
  release_output();
}

void JsonLinesBridge::end_of_input() {
  // A last line without a line feed still counts.
  if (overflow_) {
    write_error("null", "line exceeds " + std::to_string(options_.max_line_bytes) + " bytes");
  } else if (!partial_.empty()) {
    handle_line(partial_);
  }
  overflow_ = false;
  std::string().swap(partial_);
}

std::size_t JsonLinesBridge::run(int in_fd, std::chrono::milliseconds drain_limit) {
  char buffer[kReadChunk];
  for (;;) {
    ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  end_of_input();
  wait_idle(drain_limit);
  return in_flight();
}

}  // namespace sorvane::bridge

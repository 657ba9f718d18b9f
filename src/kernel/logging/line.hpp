#pragma once
// The log line: one compact JSON object with "timestamp", "level", "fields"
// and "target", in that order, and a line feed.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "kernel/logging/log.hpp"

namespace sorvane::logging {

// "2026-12-16T08:05:03.123456Z": UTC, microseconds (truncated).
void append_timestamp(std::string& out, std::chrono::system_clock::time_point at);

// "fields" holds "message", then `head`, then `tail`, in order.
std::string format_line(std::chrono::system_clock::time_point at, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> head, std::span<const Field> tail);

}  // namespace sorvane::logging

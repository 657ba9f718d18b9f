#include <stdexcept>

#include "kernel/logging/testing.hpp"

namespace sorvane::logging {

class LogCapture::Sink final : public Dispatch {
 public:
  using Dispatch::Dispatch;

  void accept(std::string&& line, std::chrono::system_clock::time_point) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }

  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture(std::string_view filter, Clock clock) {
  auto parsed = Filter::parse(filter);
  if (!parsed) throw std::invalid_argument("bad log filter in test");
  sink_ = new Sink(std::move(*parsed), std::move(clock));
  previous_ = detail::swap_default(sink_);
}

LogCapture::~LogCapture() {
  detail::swap_default(previous_);
  clear();
  detail::retire(sink_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(sink_->mutex);
  for (const auto& line : sink_->lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->lines.clear();
}

}  // namespace sorvane::logging

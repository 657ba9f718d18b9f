#pragma once
// The process-wide logging facility: one installed dispatch takes every
// event that its filter lets through. Installed dispatches are never freed,
// so an emitting thread can never outlive the one it is using.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kernel/logging/filter.hpp"

namespace sorvane::logging {

// The wall clock that stamps events.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Dispatch {
 public:
  Dispatch(Filter filter, Clock clock);
  virtual ~Dispatch() = default;
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  const Filter& filter() const { return filter_; }
  std::chrono::system_clock::time_point now() const;

  // Takes one formatted line; must not block.
  virtual void accept(std::string&& line, std::chrono::system_clock::time_point at) = 0;

 private:
  Filter filter_;
  Clock clock_;
};

// Installs `d` as the process default. Fails, leaving `d` with the caller,
// when a default is already installed.
bool install_default(std::unique_ptr<Dispatch>& d);

namespace detail {
// Puts `d` (which may be null) in place of the current default and returns
// the previous one. For test support only.
Dispatch* swap_default(Dispatch* d);
// Keeps `d` alive for the rest of the process: another thread may still be
// inside it.
void retire(Dispatch* d);
}  // namespace detail

}  // namespace sorvane::logging

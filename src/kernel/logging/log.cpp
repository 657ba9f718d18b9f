#include "kernel/logging/log.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "kernel/client_platform/client_version.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/dispatch.hpp"
#include "kernel/logging/line.hpp"

namespace sorvane::logging {
namespace {

std::atomic<Dispatch*> g_default{nullptr};

void emit_with(Level level, std::string_view target, std::string_view message,
               std::span<const Field> head, std::span<const Field> tail) {
  Dispatch* d = g_default.load(std::memory_order_acquire);
  if (d == nullptr || !d->filter().enabled(level, target)) return;
  auto at = d->now();
  d->accept(format_line(at, level, target, message, head, tail), at);
}

}  // namespace

Dispatch::Dispatch(Filter filter, Clock clock) : filter_(std::move(filter)), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point Dispatch::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool install_default(std::unique_ptr<Dispatch>& d) {
  Dispatch* expected = nullptr;
  if (!g_default.compare_exchange_strong(expected, d.get(), std::memory_order_acq_rel)) return false;
  d.release();
  return true;
}

namespace detail {

Dispatch* swap_default(Dispatch* d) { return g_default.exchange(d, std::memory_order_acq_rel); }

void retire(Dispatch* d) {
  if (d == nullptr) return;
  // Reachable from a global, so leak checkers do not count it.
  static std::mutex mutex;
  static auto* retired = new std::vector<Dispatch*>();
  std::lock_guard lock(mutex);
  retired->push_back(d);
}

}  // namespace detail

bool enabled(Level level, std::string_view target) {
  Dispatch* d = g_default.load(std::memory_order_acquire);
  return d != nullptr && d->filter().enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  emit_with(level, target, message, {}, fields);
}

void emit_event(Level level, std::string_view target, std::string_view message,
                std::string_view event_name, std::initializer_list<Field> fields) {
  const Field head[] = {{"event_name", event_name}};
  emit_with(level, target, message, head, fields);
}

void emit_shared_event(Level level, std::string_view target, std::string_view message,
                       std::string_view event_name, std::initializer_list<Field> fields) {
  const Field head[] = {
      {"event_name", event_name},
      {"schema_version", kSchemaVersion},
      {"service", kService},
      {"service_version", client_platform::kClientVersion},
      {"environment", kEnvironment},
  };
  emit_with(level, target, message, head, fields);
}

Field session_id_field() { return {"client_session_id", ids::client_session_id()}; }

}  // namespace sorvane::logging

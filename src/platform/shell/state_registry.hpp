#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace sorvane::platform {

// The shell's table of process states: at most one value per type, looked up
// by type. The first registration of a type wins; a later one is released at
// once. Values are never removed while the process runs.
class StateRegistry {
 public:
  // Returns true when the value was taken.
  template <class T>
  bool manage(T value) {
    auto holder = std::make_shared<T>(std::move(value));
    {
      std::lock_guard lock(mutex_);
      auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), holder);
      if (inserted) return true;
    }
    // The refused value is released here, outside the lock.
    return false;
  }

  // Registers an object that others already share (a service built earlier
  // and still used by its builder) under its own type T.
  template <class T>
  bool manage_shared(std::shared_ptr<T> value) {
    if (!value) return false;
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  bool contains(std::type_index type) const {
    std::lock_guard lock(mutex_);
    return states_.contains(type);
  }

  // The registered value, or nullptr when the type was never registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace sorvane::platform

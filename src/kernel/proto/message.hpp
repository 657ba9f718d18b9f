// What generated headers need: the record building blocks (Box, Timestamp)
// and declarations only, so that headers of message types stay light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/proto/wire.hpp"

namespace sorvane::proto {

class Reader;
class SizeCache;

// Heap-held nested record for recursive message types: absent or present,
// like std::optional, and copied deeply.
template <class T>
class Box {
 public:
  Box() noexcept = default;
  Box(const Box& other) : ptr_(other.ptr_ ? new T(*other.ptr_) : nullptr) {}
  Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      Box copy(other);
      std::swap(ptr_, copy.ptr_);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~Box() { delete ptr_; }

  T& emplace() {
    reset();
    ptr_ = new T();
    return *ptr_;
  }
  void reset() noexcept {
    delete ptr_;
    ptr_ = nullptr;
  }
  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T& operator*() const noexcept { return *ptr_; }
  T* operator->() const noexcept { return ptr_; }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

// The record a present-but-unallocated boxed oneof member stands for.
template <class T>
const T& default_instance() {
  static const T instance{};
  return instance;
}

// google.protobuf.Timestamp. The wrapper messages (google.protobuf.*Value)
// have no record of their own: fields of those types are std::optional of the
// bare value.
struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;    // 0 to 999,999,999

  bool operator==(const Timestamp&) const = default;
};

std::size_t fields_size(const Timestamp& m, SizeCache& c);
std::uint8_t* write_fields(const Timestamp& m, std::uint8_t* p, SizeCache& c);
bool merge_fields(Reader& r, Timestamp& m, const std::uint8_t* limit, int budget);

}  // namespace sorvane::proto

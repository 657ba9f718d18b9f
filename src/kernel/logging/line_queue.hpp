#pragma once
// A bounded multi-producer queue whose push never waits: when the queue is
// full the new item is refused. Lock-free (a ring of cells, each with a
// sequence number that says whose turn it is). One consumer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace sorvane::logging {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), cells_(new Cell[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }

  std::size_t capacity() const { return capacity_; }

  // False, and `value` untouched, when the queue is full.
  bool try_push(T& value) {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell;
    while (true) {
      cell = &cells_[pos % capacity_];
      std::size_t seq = cell->seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
    cell->value = std::move(value);
    cell->seq.store(pos + 1, std::memory_order_release);
    return true;
  }

  // Only the one consumer calls this.
  std::optional<T> try_pop() {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    Cell& cell = cells_[pos % capacity_];
    std::size_t seq = cell.seq.load(std::memory_order_acquire);
    if (static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1) < 0) return std::nullopt;
    tail_.store(pos + 1, std::memory_order_relaxed);
    std::optional<T> out(std::move(cell.value));
    cell.value = T{};
    cell.seq.store(pos + capacity_, std::memory_order_release);
    return out;
  }

 private:
  struct Cell {
    std::atomic<std::size_t> seq;
    T value{};
  };

  std::size_t capacity_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace sorvane::logging

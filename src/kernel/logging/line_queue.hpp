#pragma once
// A bounded multi-producer queue whose push never waits: when the queue is
// full the new item is refused. Lock-free (a ring of cells, each with a
// sequence number that says whose turn it is). One consumer. The ring's
// cells come in segments made when a producer first reaches them, so a
// queue that may hold many items costs little until it does.

#include <algorithm>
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
  static constexpr std::size_t kSegmentCells = 1024;

  explicit BoundedQueue(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity),
        segment_count_((capacity_ + kSegmentCells - 1) / kSegmentCells),
        segments_(new std::atomic<Cell*>[segment_count_]) {
    for (std::size_t i = 0; i < segment_count_; ++i) segments_[i].store(nullptr, std::memory_order_relaxed);
  }
  ~BoundedQueue() {
    for (std::size_t i = 0; i < segment_count_; ++i) delete[] segments_[i].load(std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Cells made so far.
  std::size_t allocated_cells() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < segment_count_; ++i) {
      if (segments_[i].load(std::memory_order_acquire) != nullptr) n += cells_in(i);
    }
    return n;
  }

  // False, and `value` untouched, when the queue is full (or its next
  // segment cannot be made).
  bool try_push(T& value) {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell;
    while (true) {
      // The segment is made before the position is taken: a taken position
      // is always filled, or the consumer would wait on it forever.
      cell = cell_for_push(pos % capacity_);
      if (cell == nullptr) return false;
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
    std::size_t index = pos % capacity_;
    Cell* segment = segments_[index / kSegmentCells].load(std::memory_order_acquire);
    if (segment == nullptr) return std::nullopt;  // no producer got this far yet
    Cell& cell = segment[index % kSegmentCells];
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

  std::size_t cells_in(std::size_t segment) const {
    return std::min(kSegmentCells, capacity_ - segment * kSegmentCells);
  }

  // The cell at a ring index, its segment made on first use; null when it
  // cannot be made.
  Cell* cell_for_push(std::size_t index) {
    std::atomic<Cell*>& slot = segments_[index / kSegmentCells];
    Cell* segment = slot.load(std::memory_order_acquire);
    if (segment == nullptr) {
      const std::size_t first = index / kSegmentCells * kSegmentCells;
      const std::size_t count = cells_in(index / kSegmentCells);
      Cell* made = new (std::nothrow) Cell[count];
      if (made == nullptr) return nullptr;
      // A cell's first turn is the first lap's position of its index.
      for (std::size_t i = 0; i < count; ++i) made[i].seq.store(first + i, std::memory_order_relaxed);
      if (slot.compare_exchange_strong(segment, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        segment = made;
      } else {
        delete[] made;  // another producer made it first
      }
    }
    return &segment[index % kSegmentCells];
  }

  const std::size_t capacity_;
  const std::size_t segment_count_;
  std::unique_ptr<std::atomic<Cell*>[]> segments_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace sorvane::logging

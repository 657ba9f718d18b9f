#include "kernel/json/value.hpp"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "kernel/json/error.hpp"

namespace sorvane::json {

std::string Error::text() const {
  if (line == 0) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

namespace detail {
namespace {

using namespace word;

// Large blocks are mapped pages of their own: growing one moves its pages
// instead of copying them, and room not yet written takes no memory, so a
// long array read from hostile text never holds two copies of itself.
constexpr std::size_t kMapFrom = std::size_t{128} << 10;

std::size_t page_round(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void* check_address(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  // The payload holds 48 bits of address.
  if (reinterpret_cast<std::uintptr_t>(p) > payload_mask) {
    std::abort();
  }
  return p;
}

// Blocks of up to 32 bytes (one- to three-item containers, short texts,
// wide integers) come from slabs of equal cells with no header a block: the
// C library's smallest block takes 32 bytes and more, which would let a text
// of one-item containers cost ten times its size.
class SmallBlocks {
 public:
  static constexpr std::size_t kMax = 32;

  static SmallBlocks& of(std::size_t bytes) {
    // Never destroyed: values in static objects may be freed after the
    // end of main.
    static SmallBlocks* const classes = new SmallBlocks[3]{SmallBlocks(16), SmallBlocks(24), SmallBlocks(32)};
    return classes[bytes <= 16 ? 0 : bytes <= 24 ? 1 : 2];
  }

  void* take() {
    std::lock_guard lock(mutex_);
    Slab* slab = partial_;
    if (slab == nullptr) {
      slab = std::exchange(spare_, nullptr);
      if (slab == nullptr) slab = new_slab();
      if (slab == nullptr) return nullptr;
      link(slab);
    }
    void* cell = slab->free_cells;
    if (cell != nullptr) {
      ASAN_UNPOISON_MEMORY_REGION(cell, cell_);
      slab->free_cells = *static_cast<void**>(cell);
    } else {
      cell = reinterpret_cast<char*>(slab) + slab->bump;
      slab->bump += cell_;
      ASAN_UNPOISON_MEMORY_REGION(cell, cell_);
    }
    ++slab->live;
    if (slab->free_cells == nullptr && slab->bump + cell_ > kSlabBytes) unlink(slab);  // full
    return cell;
  }

  void give(void* cell) noexcept {
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(cell) & ~(kSlabBytes - 1));
    std::lock_guard lock(mutex_);
    *static_cast<void**>(cell) = slab->free_cells;
    ASAN_POISON_MEMORY_REGION(cell, cell_);
    slab->free_cells = cell;
    --slab->live;
    if (!slab->listed) link(slab);  // it was full
    if (slab->live == 0) {
      unlink(slab);
      // One empty slab is kept, so that a block made and freed over and
      // over at a slab's edge does not make and free the slab each time.
      if (spare_ == nullptr) {
        spare_ = slab;
      } else {
        ASAN_UNPOISON_MEMORY_REGION(slab, kSlabBytes);
        ::munmap(slab, kSlabBytes);
      }
    }
  }

 private:
  static constexpr std::size_t kSlabBytes = std::size_t{64} << 10;

  // At the start of each slab, which is aligned to its size.
  struct Slab {
    Slab* prev;
    Slab* next;
    void* free_cells;  // each holds the next
    std::size_t bump;  // where cells never used begin
    std::size_t live;
    bool listed;       // in the list of slabs with room
  };

  explicit SmallBlocks(std::size_t cell) : cell_(cell) {}

  // Pages of their own, aligned by mapping twice the size and returning
  // what lies outside.
  static Slab* map_slab() {
    void* p = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), start + kSlabBytes - aligned);
    return reinterpret_cast<Slab*>(aligned);
  }

  Slab* new_slab() {
    Slab* slab = map_slab();
    if (slab == nullptr) return nullptr;
    *slab = Slab{nullptr, nullptr, nullptr, (sizeof(Slab) + cell_ - 1) / cell_ * cell_, 0, false};
    // Cells not handed out are off limits to the sanitizer's eyes.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(slab) + slab->bump, kSlabBytes - slab->bump);
    return slab;
  }
  void link(Slab* slab) {
    slab->prev = nullptr;
    slab->next = partial_;
    if (partial_ != nullptr) partial_->prev = slab;
    partial_ = slab;
    slab->listed = true;
  }
  void unlink(Slab* slab) {
    if (slab->prev != nullptr) slab->prev->next = slab->next;
    if (slab->next != nullptr) slab->next->prev = slab->prev;
    if (partial_ == slab) partial_ = slab->next;
    slab->listed = false;
  }

  const std::size_t cell_;
  std::mutex mutex_;
  Slab* partial_ = nullptr;  // slabs with room
  Slab* spare_ = nullptr;
};

enum class Tier { small, heap, mapped };
Tier tier_of(std::size_t bytes) {
  return bytes <= SmallBlocks::kMax ? Tier::small : bytes >= kMapFrom ? Tier::mapped : Tier::heap;
}

void* block_alloc(std::size_t bytes) {
  switch (tier_of(bytes)) {
    case Tier::small: return check_address(SmallBlocks::of(bytes).take());
    case Tier::mapped: {
      void* p = ::mmap(nullptr, page_round(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return check_address(p == MAP_FAILED ? nullptr : p);
    }
    case Tier::heap: break;
  }
  return check_address(std::malloc(bytes));
}

void block_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  switch (tier_of(bytes)) {
    case Tier::small: SmallBlocks::of(bytes).give(p); return;
    case Tier::mapped: ::munmap(p, page_round(bytes)); return;
    case Tier::heap: std::free(p); return;
  }
}

// Moves the first min(old, new) bytes to a block of the new size.
void* block_resize(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  if (p == nullptr) return block_alloc(new_bytes);
  const Tier from = tier_of(old_bytes);
  const Tier to = tier_of(new_bytes);
  if (from == Tier::mapped && to == Tier::mapped) {
    void* q = ::mremap(p, page_round(old_bytes), page_round(new_bytes), MREMAP_MAYMOVE);
    return check_address(q == MAP_FAILED ? nullptr : q);
  }
  if (from == Tier::heap && to == Tier::heap) return check_address(std::realloc(p, new_bytes));
  if (from == Tier::small && to == Tier::small && &SmallBlocks::of(old_bytes) == &SmallBlocks::of(new_bytes)) {
    return p;
  }
  void* q = block_alloc(new_bytes);
  std::memcpy(q, p, std::min(old_bytes, new_bytes));
  block_free(p, old_bytes);
  return q;
}

template <class T>
std::size_t block_bytes(std::size_t capacity) {
  return sizeof(BlockHead) + capacity * sizeof(T);
}

std::uint32_t checked_capacity(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON container too large");
  return static_cast<std::uint32_t>(n);
}

// Gives a block room for exactly `capacity` items; the items move as bits.
template <class T>
BlockHead* resize_items(BlockHead* head, std::size_t capacity) {
  const std::uint32_t cap = checked_capacity(capacity);
  const std::size_t old_bytes = head ? block_bytes<T>(head->capacity) : 0;
  const std::uint32_t size = head ? head->size : 0;
  auto* out = static_cast<BlockHead*>(block_resize(head, old_bytes, block_bytes<T>(cap)));
  out->size = size;
  out->capacity = cap;
  return out;
}

template <class T>
void free_items(BlockHead* head) noexcept {
  if (head == nullptr) return;
  T* items = reinterpret_cast<T*>(head + 1);
  std::destroy(items, items + head->size);
  block_free(head, block_bytes<T>(head->capacity));
}

template <class T>
BlockHead* copy_items(const BlockHead* head) {
  if (head == nullptr || head->size == 0) return nullptr;
  BlockHead* out = resize_items<T>(nullptr, head->size);
  const T* from = reinterpret_cast<const T*>(head + 1);
  T* to = reinterpret_cast<T*>(out + 1);
  for (std::uint32_t i = 0; i < head->size; ++i) std::construct_at(to + i, from[i]);
  out->size = head->size;
  return out;
}

std::uint64_t address(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

}  // namespace

namespace word {

std::uint64_t make_text(std::string_view s) {
  if (s.size() <= short_text_max) {
    std::uint64_t bits = make(short_text, static_cast<std::uint64_t>(s.size()) << 40);
    std::memcpy(&bits, s.data(), s.size());
    return bits;
  }
  auto* block = static_cast<std::uint64_t*>(block_alloc(sizeof(std::uint64_t) + s.size()));
  *block = s.size();
  std::memcpy(block + 1, s.data(), s.size());
  return make(long_text, address(block));
}

std::uint64_t copy(std::uint64_t bits) {
  if (!owns_block(bits)) return bits;
  void* p = reinterpret_cast<void*>(payload_of(bits) & ~std::uint64_t{1});
  switch (tag_of(bits)) {
    case wide_int: {
      auto* n = static_cast<std::uint64_t*>(block_alloc(sizeof(std::uint64_t)));
      *n = *static_cast<const std::uint64_t*>(p);
      return make(wide_int, address(n) | (bits & 1));
    }
    case long_text: return make_text(text_view(bits));
    case array: return make(array, address(copy_items<Value>(static_cast<const BlockHead*>(p))));
    case object: return make(object, address(copy_items<Member>(static_cast<const BlockHead*>(p))));
    default: return bits;
  }
}

void release_scalar(std::uint64_t bits) noexcept {
  if (!owns_block(bits)) return;
  void* p = reinterpret_cast<void*>(payload_of(bits) & ~std::uint64_t{1});
  if (tag_of(bits) == wide_int) {
    block_free(p, sizeof(std::uint64_t));
  } else if (tag_of(bits) == long_text) {
    block_free(p, sizeof(std::uint64_t) + *static_cast<const std::uint64_t*>(p));
  }
}

}  // namespace word
}  // namespace detail

using namespace detail::word;

// ---- Array ----

Array::Array(std::initializer_list<Value> items) {
  reserve(items.size());
  for (const Value& v : items) push_back(v);
}

Array::Array(const Array& other) : bits_(detail::word::copy(other.bits_)) {}

void Array::release() noexcept { detail::free_items<Value>(head()); }

void Array::reserve(std::size_t n) {
  if (n <= capacity()) return;
  bits_ = make(array, detail::address(detail::resize_items<Value>(head(), n)));
}

void Array::grow() { reserve(capacity() < 4 ? 4 : capacity() * std::size_t{2}); }

void Array::shrink_to_fit() {
  if (head() == nullptr || size() == capacity()) return;
  if (size() == 0) {
    detail::free_items<Value>(head());
    bits_ = empty_array;
    return;
  }
  bits_ = make(array, detail::address(detail::resize_items<Value>(head(), size())));
}

void Array::pop_back() noexcept {
  std::destroy_at(&back());
  --head()->size;
}

void Array::clear() noexcept {
  if (head() == nullptr) return;
  std::destroy(begin(), end());
  head()->size = 0;
}

bool Array::operator==(const Array& other) const noexcept { return std::ranges::equal(*this, other); }

// ---- Object ----

Object::Object(const Object& other) : bits_(detail::word::copy(other.bits_)) {}

void Object::release() noexcept { detail::free_items<Member>(head()); }

Object Object::from_members(std::vector<Member> members) {
  Object out;
  out.reserve(members.size());
  for (Member& m : members) out.append(std::move(m));
  out.restore_order();
  return out;
}

void Object::reserve(std::size_t n) {
  if (n <= (head() ? head()->capacity : 0)) return;
  bits_ = make(object, detail::address(detail::resize_items<Member>(head(), n)));
}

void Object::append(Member&& m) {
  const std::size_t cap = head() ? head()->capacity : 0;
  if (size() == cap) reserve(cap < 4 ? 4 : cap * std::size_t{2});
  std::construct_at(items() + head()->size, std::move(m));
  ++head()->size;
}

void Object::restore_order() {
  const std::size_t n = size();
  Member* m = items();
  bool ordered = true;
  for (std::size_t i = 1; i < n && ordered; ++i) ordered = m[i - 1].first.view() < m[i].first.view();
  if (!ordered) {
    // Sort positions rather than members, so each member moves once; stable,
    // so that of equal keys the last written is last and is kept.
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return m[a].first.view() < m[b].first.view(); });
    Object sorted;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
      kept += k + 1 == n || m[order[k + 1]].first.view() != m[order[k]].first.view();
    }
    sorted.reserve(kept);
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 1 < n && m[order[k + 1]].first.view() == m[order[k]].first.view()) continue;
      sorted.append(std::move(m[order[k]]));
    }
    std::swap(bits_, sorted.bits_);
  }
  if (head() != nullptr && head()->size < head()->capacity) {
    if (head()->size == 0) {
      detail::free_items<Member>(head());
      bits_ = empty_object;
    } else {
      bits_ = make(object, detail::address(detail::resize_items<Member>(head(), head()->size)));
    }
  }
}

std::size_t Object::lower_bound(std::string_view key) const noexcept {
  const Member* first = items();
  const Member* it = std::lower_bound(first, first + size(), key,
                                      [](const Member& m, std::string_view k) { return m.first.view() < k; });
  return static_cast<std::size_t>(it - first);
}

const Value* Object::find(std::string_view key) const noexcept {
  std::size_t i = lower_bound(key);
  if (i == size() || items()[i].first.view() != key) return nullptr;
  return &items()[i].second;
}

Value* Object::find(std::string_view key) noexcept {
  std::size_t i = lower_bound(key);
  if (i == size() || items()[i].first.view() != key) return nullptr;
  return &items()[i].second;
}

Member& Object::insert_at(std::size_t index, std::string_view key, Value&& value) {
  Member added{Key(key), std::move(value)};
  const std::size_t cap = head() ? head()->capacity : 0;
  if (size() == cap) reserve(cap < 4 ? 4 : cap * std::size_t{2});
  Member* m = items();
  // Members move as bits.
  std::memmove(static_cast<void*>(m + index + 1), static_cast<const void*>(m + index),
               (size() - index) * sizeof(Member));
  std::memcpy(static_cast<void*>(m + index), static_cast<const void*>(&added), sizeof(Member));
  new (&added) Member();  // its words now belong to the block
  ++head()->size;
  return m[index];
}

Value& Object::operator[](std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < size() && items()[i].first.view() == key) return items()[i].second;
  return insert_at(i, key, Value()).second;
}

void Object::insert_or_assign(std::string_view key, Value value) {
  std::size_t i = lower_bound(key);
  if (i < size() && items()[i].first.view() == key) {
    items()[i].second = std::move(value);
  } else {
    insert_at(i, key, std::move(value));
  }
}

bool Object::erase(std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i == size() || items()[i].first.view() != key) return false;
  Member* m = items();
  std::destroy_at(m + i);
  std::memmove(static_cast<void*>(m + i), static_cast<const void*>(m + i + 1), (size() - i - 1) * sizeof(Member));
  --head()->size;
  return true;
}

bool Object::operator==(const Object& other) const noexcept { return std::ranges::equal(members(), other.members()); }

// ---- Value ----

std::uint64_t Value::unsigned_word(std::uint64_t n) {
  if (n <= payload_mask) return make(small_u64, n);
  auto* p = static_cast<std::uint64_t*>(detail::block_alloc(sizeof(std::uint64_t)));
  *p = n;
  return make(wide_int, detail::address(p));
}

std::uint64_t Value::signed_word(std::int64_t n) {
  if (n >= -(std::int64_t{1} << 47)) return make(small_i64, static_cast<std::uint64_t>(n) & payload_mask);
  auto* p = static_cast<std::uint64_t*>(detail::block_alloc(sizeof(std::uint64_t)));
  *p = static_cast<std::uint64_t>(n);
  return make(wide_int, detail::address(p) | 1);
}

std::uint64_t Value::as_u64() const noexcept {
  if (tag_of(raw_.bits) == small_u64) return payload_of(raw_.bits);
  return *reinterpret_cast<const std::uint64_t*>(payload_of(raw_.bits));
}

std::int64_t Value::as_i64() const noexcept {
  if (tag_of(raw_.bits) == small_i64) return static_cast<std::int64_t>(raw_.bits << 16) >> 16;
  return static_cast<std::int64_t>(*reinterpret_cast<const std::uint64_t*>(payload_of(raw_.bits) & ~std::uint64_t{1}));
}

double Value::number_as_f64() const noexcept {
  switch (kind()) {
    case Kind::u64: return static_cast<double>(as_u64());
    case Kind::i64: return static_cast<double>(as_i64());
    case Kind::f64: return as_f64();
    default: return 0.0;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

bool Value::operator==(const Value& other) const noexcept {
  const Kind k = kind();
  if (k != other.kind()) return false;
  switch (k) {
    case Kind::null: return true;
    case Kind::boolean: return as_bool() == other.as_bool();
    case Kind::u64: return as_u64() == other.as_u64();
    case Kind::i64: return as_i64() == other.as_i64();
    case Kind::f64: return as_f64() == other.as_f64();
    case Kind::string: return as_string() == other.as_string();
    case Kind::array: return array_ == other.array_;
    case Kind::object: return object_ == other.object_;
  }
  return false;
}

}  // namespace sorvane::json

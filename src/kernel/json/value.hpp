#pragma once

#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvane::json {

class Value;
struct Member;

// Numbers keep the form they were read in: u64 for a non-negative integer,
// i64 for a negative one, f64 for anything written with a fraction or an
// exponent (or an integer beyond both ranges).
enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

namespace detail {

class TextReader;

static_assert(std::endian::native == std::endian::little, "short texts sit in the low bytes of a word");

// Every node of a tree is one 64-bit word, so that a hostile text of many
// small values cannot cost many times its size. A double is its own bits
// (NaN kept as one canonical NaN); everything else sits in the negative
// quiet-NaN space, which no stored double uses: a 3-bit tag and a 48-bit
// payload holding an integer, up to five bytes of text, or the address of a
// block on the heap. The words are moved as bits: a block of nodes may be
// moved by copying its bytes.
namespace word {
inline constexpr std::uint64_t boxed = 0xFFF8'0000'0000'0000;
inline constexpr std::uint64_t payload_mask = 0x0000'FFFF'FFFF'FFFF;
inline constexpr std::size_t short_text_max = 5;

enum Tag : std::uint64_t {
  special = 0,     // payload 0 null, 1 false, 2 true
  small_u64 = 1,   // below 2^48
  small_i64 = 2,   // negative, from -2^47; 48-bit two's complement
  wide_int = 3,    // address of a 64-bit integer; the low bit set when signed
  short_text = 4,  // bytes in the low five bytes, length in the sixth
  long_text = 5,   // address of a text block
  array = 6,       // address of an array block, or 0 when empty
  object = 7,      // address of an object block, or 0 when empty
};

constexpr std::uint64_t make(Tag tag, std::uint64_t payload) noexcept {
  return boxed | (static_cast<std::uint64_t>(tag) << 48) | payload;
}
constexpr bool is_boxed(std::uint64_t bits) noexcept { return bits >= boxed; }
constexpr Tag tag_of(std::uint64_t bits) noexcept { return static_cast<Tag>((bits >> 48) & 7); }
constexpr std::uint64_t payload_of(std::uint64_t bits) noexcept { return bits & payload_mask; }
// Whether the word owns a block, and so cannot be copied as bits.
constexpr bool owns_block(std::uint64_t bits) noexcept {
  if (!is_boxed(bits)) return false;
  Tag t = tag_of(bits);
  return (t == wide_int || t == long_text || t == array || t == object) && payload_of(bits) != 0;
}

inline constexpr std::uint64_t null_word = make(special, 0);
inline constexpr std::uint64_t empty_text = make(short_text, 0);
inline constexpr std::uint64_t empty_array = make(array, 0);
inline constexpr std::uint64_t empty_object = make(object, 0);

// Texts: `bits` must be a short or long text word.
std::uint64_t make_text(std::string_view s);
inline std::string_view text_view(const std::uint64_t& bits) noexcept {
  if (tag_of(bits) == short_text) {
    return {reinterpret_cast<const char*>(&bits), static_cast<std::size_t>((bits >> 40) & 0xFF)};
  }
  const auto* block = reinterpret_cast<const std::uint64_t*>(payload_of(bits));
  return {reinterpret_cast<const char*>(block + 1), static_cast<std::size_t>(*block)};
}

// A copy of any word: blocks are copied deeply.
std::uint64_t copy(std::uint64_t bits);
// Frees what the word owns (never an array or object block).
void release_scalar(std::uint64_t bits) noexcept;
}  // namespace word

// The header of an array or object block; the items follow it.
struct BlockHead {
  std::uint32_t size;
  std::uint32_t capacity;
};

}  // namespace detail

// The key of an object member: a text stored as one word.
class Key {
 public:
  Key() noexcept : bits_(detail::word::empty_text) {}
  Key(std::string_view s) : bits_(detail::word::make_text(s)) {}
  Key(const std::string& s) : Key(std::string_view(s)) {}
  Key(const char* s) : Key(std::string_view(s)) {}
  Key(const Key& other) : bits_(detail::word::copy(other.bits_)) {}
  Key(Key&& other) noexcept : bits_(std::exchange(other.bits_, detail::word::empty_text)) {}
  Key& operator=(Key other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~Key() {
    if (detail::word::owns_block(bits_)) detail::word::release_scalar(bits_);
  }

  std::string_view view() const noexcept { return detail::word::text_view(bits_); }
  operator std::string_view() const noexcept { return view(); }

  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }

 private:
  std::uint64_t bits_;
};

// A JSON array: a vector of values held in one block of exactly the size
// read (push_back grows it as a vector does).
class Array {
 public:
  using value_type = Value;
  using iterator = Value*;
  using const_iterator = const Value*;
  using size_type = std::size_t;

  Array() noexcept = default;
  Array(std::initializer_list<Value> items);
  Array(const Array& other);
  Array(Array&& other) noexcept : bits_(std::exchange(other.bits_, detail::word::empty_array)) {}
  Array& operator=(Array other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~Array() {
    if (head() != nullptr) release();
  }

  std::size_t size() const noexcept { return head() ? head()->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept { return head() ? head()->capacity : 0; }
  Value* data() noexcept;
  const Value* data() const noexcept;
  Value* begin() noexcept { return data(); }
  Value* end() noexcept;
  const Value* begin() const noexcept { return data(); }
  const Value* end() const noexcept;
  Value& operator[](std::size_t i) noexcept;
  const Value& operator[](std::size_t i) const noexcept;
  Value& front() noexcept { return (*this)[0]; }
  const Value& front() const noexcept { return (*this)[0]; }
  Value& back() noexcept;
  const Value& back() const noexcept;

  // Room for exactly n items.
  void reserve(std::size_t n);
  void shrink_to_fit();
  void push_back(Value v);
  template <class... A>
  Value& emplace_back(A&&... args);
  void pop_back() noexcept;
  void clear() noexcept;

  bool operator==(const Array& other) const noexcept;

 private:
  friend class Value;
  detail::BlockHead* head() const noexcept {
    return reinterpret_cast<detail::BlockHead*>(detail::word::payload_of(bits_));
  }
  void grow();
  void release() noexcept;

  std::uint64_t bits_ = detail::word::empty_array;
};

// A JSON object of the value tree: members in ascending byte order of their
// keys, each key once, in one block of exactly the size read.
class Object {
 public:
  Object() noexcept = default;
  Object(const Object& other);
  Object(Object&& other) noexcept : bits_(std::exchange(other.bits_, detail::word::empty_object)) {}
  Object& operator=(Object other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~Object() {
    if (head() != nullptr) release();
  }

  // Takes members in any order; where a key repeats, the last one wins.
  static Object from_members(std::vector<Member> members);

  std::size_t size() const noexcept { return head() ? head()->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  std::span<const Member> members() const noexcept;
  const Member* begin() const noexcept;
  const Member* end() const noexcept;

  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // The member under the key, inserted as null when absent.
  Value& operator[](std::string_view key);
  void insert_or_assign(std::string_view key, Value value);
  bool erase(std::string_view key);
  // Room for exactly n members.
  void reserve(std::size_t n);

  bool operator==(const Object& other) const noexcept;

 private:
  friend class Value;
  friend class detail::TextReader;
  detail::BlockHead* head() const noexcept {
    return reinterpret_cast<detail::BlockHead*>(detail::word::payload_of(bits_));
  }
  Member* items() const noexcept;
  // Index of the first member whose key is not below `key`.
  std::size_t lower_bound(std::string_view key) const noexcept;
  // Adds at the end, in any order; restore_order() must follow.
  void append(Member&& m);
  // Sorts the members by key, keeps the last of each repeated key and
  // releases spare room.
  void restore_order();
  Member& insert_at(std::size_t index, std::string_view key, Value&& value);
  void release() noexcept;

  std::uint64_t bits_ = detail::word::empty_object;
};

class Value {
 public:
  Value() noexcept : raw_{detail::word::null_word} {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : raw_{detail::word::make(detail::word::special, b ? 2 : 1)} {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n) : raw_{} {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        raw_.bits = signed_word(static_cast<std::int64_t>(n));
        return;
      }
    }
    raw_.bits = unsigned_word(static_cast<std::uint64_t>(n));
  }
  Value(double d) noexcept : raw_{d != d ? canonical_nan : std::bit_cast<std::uint64_t>(d)} {}
  Value(std::string_view s) : raw_{detail::word::make_text(s)} {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a) noexcept : array_(std::move(a)) {}
  Value(Object o) noexcept : object_(std::move(o)) {}

  Value(const Value& other) : raw_{} { adopt(detail::word::copy(other.raw_.bits)); }
  Value(Value&& other) noexcept : raw_{} { adopt(std::exchange(other.raw_.bits, detail::word::null_word)); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      std::uint64_t bits = detail::word::copy(other.raw_.bits);
      destroy();
      adopt(bits);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      std::uint64_t bits = std::exchange(other.raw_.bits, detail::word::null_word);
      destroy();
      adopt(bits);
    }
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const noexcept {
    const std::uint64_t b = raw_.bits;
    if (!detail::word::is_boxed(b)) return Kind::f64;
    switch (detail::word::tag_of(b)) {
      case detail::word::special: return detail::word::payload_of(b) == 0 ? Kind::null : Kind::boolean;
      case detail::word::small_u64: return Kind::u64;
      case detail::word::small_i64: return Kind::i64;
      case detail::word::wide_int: return (b & 1) ? Kind::i64 : Kind::u64;
      case detail::word::short_text:
      case detail::word::long_text: return Kind::string;
      case detail::word::array: return Kind::array;
      case detail::word::object: return Kind::object;
    }
    return Kind::null;
  }
  bool is_null() const noexcept { return raw_.bits == detail::word::null_word; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept {
    Kind k = kind();
    return k == Kind::u64 || k == Kind::i64 || k == Kind::f64;
  }
  bool is_integer() const noexcept { return kind() == Kind::u64 || kind() == Kind::i64; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Unchecked accessors: the kind must match. A text view lives as long as
  // the value, unchanged.
  bool as_bool() const noexcept { return detail::word::payload_of(raw_.bits) == 2; }
  std::uint64_t as_u64() const noexcept;
  std::int64_t as_i64() const noexcept;
  double as_f64() const noexcept { return std::bit_cast<double>(raw_.bits); }
  std::string_view as_string() const noexcept { return detail::word::text_view(raw_.bits); }
  const Array& as_array() const noexcept { return array_; }
  Array& as_array() noexcept { return array_; }
  const Object& as_object() const noexcept { return object_; }
  Object& as_object() noexcept { return object_; }

  // Checked accessors: none when the kind differs.
  std::optional<std::string_view> if_string() const noexcept {
    if (!is_string()) return std::nullopt;
    return as_string();
  }
  const Array* if_array() const noexcept { return is_array() ? &array_ : nullptr; }
  const Object* if_object() const noexcept { return is_object() ? &object_ : nullptr; }

  // Any number as a double (integers converted to the nearest double).
  double number_as_f64() const noexcept;

  // The member under the key when this is an object holding it, else null.
  const Value* find(std::string_view key) const noexcept;

  bool operator==(const Value& other) const noexcept;

 private:
  static constexpr std::uint64_t canonical_nan = 0x7FF8'0000'0000'0000;
  static std::uint64_t unsigned_word(std::uint64_t n);
  static std::uint64_t signed_word(std::int64_t n);

  // Takes ownership of `bits`, making the matching member the active one.
  void adopt(std::uint64_t bits) noexcept {
    using namespace detail::word;
    if (is_boxed(bits) && tag_of(bits) == array) {
      std::construct_at(&array_);
      array_.bits_ = bits;
    } else if (is_boxed(bits) && tag_of(bits) == object) {
      std::construct_at(&object_);
      object_.bits_ = bits;
    } else {
      std::construct_at(&raw_, Raw{bits});
    }
  }
  void destroy() noexcept {
    using namespace detail::word;
    if (is_boxed(raw_.bits) && tag_of(raw_.bits) == array) {
      std::destroy_at(&array_);
    } else if (is_boxed(raw_.bits) && tag_of(raw_.bits) == object) {
      std::destroy_at(&object_);
    } else if (owns_block(raw_.bits)) {
      release_scalar(raw_.bits);
    }
  }

  // All three begin with the same word, which may be read through any of
  // them whichever is active.
  struct Raw {
    std::uint64_t bits;
  };
  union {
    Raw raw_;
    Array array_;
    Object object_;
  };
};

static_assert(sizeof(Value) == 8);

struct Member {
  Key first;
  Value second;

  bool operator==(const Member& other) const noexcept {
    return first.view() == other.first.view() && second == other.second;
  }
};

// ---- Defined here, where Value is complete ----

inline Value* Array::data() noexcept { return head() ? reinterpret_cast<Value*>(head() + 1) : nullptr; }
inline const Value* Array::data() const noexcept {
  return head() ? reinterpret_cast<const Value*>(head() + 1) : nullptr;
}
inline Value* Array::end() noexcept { return data() + size(); }
inline const Value* Array::end() const noexcept { return data() + size(); }
inline Value& Array::operator[](std::size_t i) noexcept { return data()[i]; }
inline const Value& Array::operator[](std::size_t i) const noexcept { return data()[i]; }
inline Value& Array::back() noexcept { return data()[size() - 1]; }
inline const Value& Array::back() const noexcept { return data()[size() - 1]; }
inline void Array::push_back(Value v) {
  if (size() == capacity()) grow();
  std::construct_at(data() + head()->size, std::move(v));
  ++head()->size;
}
template <class... A>
Value& Array::emplace_back(A&&... args) {
  push_back(Value(std::forward<A>(args)...));
  return back();
}

inline Member* Object::items() const noexcept { return head() ? reinterpret_cast<Member*>(head() + 1) : nullptr; }
inline std::span<const Member> Object::members() const noexcept { return {items(), size()}; }
inline const Member* Object::begin() const noexcept { return items(); }
inline const Member* Object::end() const noexcept { return items() + size(); }

}  // namespace sorvane::json

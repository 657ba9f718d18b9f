#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// A JSON object of the value tree: members in ascending byte order of their
// keys, each key once.
class Object {
 public:
  Object() = default;

  // Takes members in any order; where a key repeats, the last one wins.
  static Object from_members(std::vector<Member> members);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  std::span<const Member> members() const noexcept;
  std::vector<Member>::const_iterator begin() const noexcept;
  std::vector<Member>::const_iterator end() const noexcept;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;

  // The member under the key, inserted as null when absent.
  Value& operator[](std::string_view key);
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  bool operator==(const Object& other) const;

 private:
  std::vector<Member>::iterator lower_bound(std::string_view key);
  std::vector<Member> members_;
};

// Numbers keep the form they were read in: u64 for a non-negative integer,
// i64 for a negative one, f64 for anything written with a fraction or an
// exponent (or an integer beyond both ranges).
enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(std::in_place_index<1>, b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        data_.template emplace<3>(static_cast<std::int64_t>(n));
        return;
      }
    }
    data_.template emplace<2>(static_cast<std::uint64_t>(n));
  }
  Value(double d) noexcept : data_(std::in_place_index<4>, d) {}
  Value(std::string s) noexcept : data_(std::in_place_index<5>, std::move(s)) {}
  Value(std::string_view s) : data_(std::in_place_index<5>, s) {}
  Value(const char* s) : data_(std::in_place_index<5>, s) {}
  Value(Array a) noexcept : data_(std::in_place_index<6>, std::move(a)) {}
  Value(Object o) noexcept : data_(std::in_place_index<7>, std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept {
    return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64;
  }
  bool is_integer() const noexcept { return kind() == Kind::u64 || kind() == Kind::i64; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Unchecked accessors: the kind must match.
  bool as_bool() const { return *std::get_if<1>(&data_); }
  std::uint64_t as_u64() const { return *std::get_if<2>(&data_); }
  std::int64_t as_i64() const { return *std::get_if<3>(&data_); }
  double as_f64() const { return *std::get_if<4>(&data_); }
  const std::string& as_string() const { return *std::get_if<5>(&data_); }
  std::string& as_string() { return *std::get_if<5>(&data_); }
  const Array& as_array() const { return *std::get_if<6>(&data_); }
  Array& as_array() { return *std::get_if<6>(&data_); }
  const Object& as_object() const { return *std::get_if<7>(&data_); }
  Object& as_object() { return *std::get_if<7>(&data_); }

  // Checked accessors: null when the kind differs.
  const std::string* if_string() const { return std::get_if<5>(&data_); }
  const Array* if_array() const { return std::get_if<6>(&data_); }
  const Object* if_object() const { return std::get_if<7>(&data_); }

  // Any number as a double (integers converted to the nearest double).
  double number_as_f64() const;

  // The member under the key when this is an object holding it, else null.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const { return data_ == other.data_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

// Defined here, where Value is complete: Member holds a Value.
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline bool Object::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::span<const Member> Object::members() const noexcept { return members_; }
inline std::vector<Member>::const_iterator Object::begin() const noexcept {
  return members_.begin();
}
inline std::vector<Member>::const_iterator Object::end() const noexcept { return members_.end(); }

}  // namespace sorvane::json

#pragma once
// An ordered TOML document as the writer takes it: each table keeps its
// entries in the order they were added, so files come out in a fixed order.
// Values read by toml++ can be kept whole, whatever their type.

#include "kernel/toml/toml.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::toml_io {

struct Value;
struct KeyValue;

struct Array {
  std::vector<Value> items;
};

// A table inside an array value, written inline.
struct InlineTable {
  std::vector<KeyValue> entries;
};

struct Value {
  using Data = std::variant<bool, std::int64_t, double, std::string, toml::date, toml::time, toml::date_time, Array,
                            InlineTable>;
  Data data;

  // Defined below, once every alternative is complete.
  Value(bool b);
  Value(std::int64_t n);
  Value(int n);
  Value(std::uint32_t n);
  Value(double x);
  Value(std::string s);
  Value(const char* s);
  Value(Array a);
  Value(InlineTable t);
  explicit Value(Data d);
};

struct KeyValue {
  std::string key;
  Value value;
};

inline Value::Value(bool b) : data(b) {}
inline Value::Value(std::int64_t n) : data(n) {}
inline Value::Value(int n) : data(static_cast<std::int64_t>(n)) {}
inline Value::Value(std::uint32_t n) : data(static_cast<std::int64_t>(n)) {}
inline Value::Value(double x) : data(x) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(InlineTable t) : data(std::move(t)) {}
inline Value::Value(Data d) : data(std::move(d)) {}

// An array of strings, the commonest list in our files.
Array string_array(const std::vector<std::string>& items);

// A toml++ value (a table inside an array becomes an inline table).
Value value_of(const toml::node& node);

class Table {
 public:
  // `key = value`.
  void set(std::string key, Value value);
  // A sub-table under its own header; the reference stays valid until the
  // next change of this table.
  Table& table(std::string key);
  // One more element of the array of tables `key`.
  Table& push_table(std::string key);
  // A value read by toml++ with all it holds: a table stays a table, an
  // array of tables an array of tables.
  void keep(std::string key, const toml::node& node);

  // Every entry of `table`, in its (sorted) order.
  static Table from(const toml::table& table);

  bool empty() const { return entries_.empty(); }

  enum class Kind : std::uint8_t { value, table, tables };
  struct Entry {
    std::string key;
    Kind kind = Kind::value;
    Value value{false};
    std::vector<Table> tables;  // one for a table; the elements of an array of tables
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace sorvane::toml_io

#include "kernel/toml/document.hpp"

namespace sorvane::toml_io {

Array string_array(const std::vector<std::string>& items) {
  Array out;
  out.items.reserve(items.size());
  for (const auto& item : items) out.items.emplace_back(item);
  return out;
}

Value value_of(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      InlineTable t;
      for (auto&& [key, child] : *node.as_table()) t.entries.push_back({std::string(key.str()), value_of(child)});
      return Value(std::move(t));
    }
    case toml::node_type::array: {
      Array a;
      for (const toml::node& child : *node.as_array()) a.items.push_back(value_of(child));
      return Value(std::move(a));
    }
    case toml::node_type::string:
      return Value(node.as_string()->get());
    case toml::node_type::integer:
      return Value(node.as_integer()->get());
    case toml::node_type::floating_point:
      return Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Value(node.as_boolean()->get());
    case toml::node_type::date:
      return Value(Value::Data(node.as_date()->get()));
    case toml::node_type::time:
      return Value(Value::Data(node.as_time()->get()));
    case toml::node_type::date_time:
      return Value(Value::Data(node.as_date_time()->get()));
    case toml::node_type::none:
      break;
  }
  return Value(false);
}

void Table::set(std::string key, Value value) {
  entries_.push_back(Entry{std::move(key), Kind::value, std::move(value), {}});
}

Table& Table::table(std::string key) {
  Entry& e = entries_.emplace_back(Entry{std::move(key), Kind::table, Value(false), {}});
  return e.tables.emplace_back();
}

Table& Table::push_table(std::string key) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->kind == Kind::tables && it->key == key) return it->tables.emplace_back();
  }
  Entry& e = entries_.emplace_back(Entry{std::move(key), Kind::tables, Value(false), {}});
  return e.tables.emplace_back();
}

void Table::keep(std::string key, const toml::node& node) {
  if (const toml::table* t = node.as_table()) {
    table(std::move(key)) = from(*t);
    return;
  }
  if (const toml::array* a = node.as_array(); a && a->is_array_of_tables()) {
    Entry& e = entries_.emplace_back(Entry{std::move(key), Kind::tables, Value(false), {}});
    e.tables.reserve(a->size());
    for (const toml::node& element : *a) e.tables.push_back(from(*element.as_table()));
    return;
  }
  set(std::move(key), value_of(node));
}

Table Table::from(const toml::table& table) {
  Table out;
  out.entries_.reserve(table.size());
  for (auto&& [key, node] : table) out.keep(std::string(key.str()), node);
  return out;
}

}  // namespace sorvane::toml_io

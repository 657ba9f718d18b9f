#include "kernel/toml/same_values.hpp"

#include <cmath>

namespace sorvane::toml_io {

bool same_values(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& ta = *a.as_table();
      const toml::table& tb = *b.as_table();
      if (ta.size() != tb.size()) return false;
      for (auto&& [key, node] : ta) {
        const toml::node* other = tb.get(key.str());
        if (other == nullptr || !same_values(node, *other)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const toml::array& xa = *a.as_array();
      const toml::array& xb = *b.as_array();
      if (xa.size() != xb.size()) return false;
      for (std::size_t i = 0; i < xa.size(); ++i) {
        if (!same_values(xa[i], xb[i])) return false;
      }
      return true;
    }
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get();
      const double y = b.as_floating_point()->get();
      return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::none:
      return true;
  }
  return false;
}

}  // namespace sorvane::toml_io

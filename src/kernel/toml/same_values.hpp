#pragma once
// Whether two toml++ values hold the same data: same types, same keys, same
// elements in order; NaN equals NaN. How the text spelled them does not
// count (an inline table and a header table are the same).

#include "kernel/toml/toml.hpp"

namespace sorvane::toml_io {

bool same_values(const toml::node& a, const toml::node& b);

}  // namespace sorvane::toml_io

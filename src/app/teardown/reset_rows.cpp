#include "app/teardown/reset_rows.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace sorvane::teardown {

int reset_row_number(std::string_view row) {
  auto it = std::ranges::find(kResetRows, row);
  return it == kResetRows.end() ? 0 : static_cast<int>(it - kResetRows.begin()) + 1;
}

bool is_builtin_row(int number) {
  return number == 5 || number == 22 || number == 24 || number == 36 || number == 39;
}

void register_reset(registry::Feature& f, std::string_view row, registry::TeardownFn treatment) {
  const int number = reset_row_number(row);
  if (number == 0) {
    f.refuse("no reset row is named `" + std::string(row) + "`");
    return;
  }
  if (is_builtin_row(number)) {
    f.refuse("reset row `" + std::string(row) + "` is the teardown's own");
    return;
  }
  f.teardown_step(row, number, std::move(treatment));
}

}  // namespace sorvane::teardown

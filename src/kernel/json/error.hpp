#pragma once

#include <cstddef>
#include <string>

namespace sorvane::json {

// One read or parse failure. Errors found in JSON text carry the place where
// they were found (line from 1, column in bytes since the last line feed);
// errors found while reading a value tree carry none (line 0).
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when the error has a place.
  std::string text() const;

  bool operator==(const Error&) const = default;
};

}  // namespace sorvane::json

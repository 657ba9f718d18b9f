#pragma once
// Test support: capture the process's log lines in memory.
//
//   logging::LogCapture capture;            // every level, every target
//   run_the_code_under_test();
//   EXPECT_FALSE(capture.contains(secret));
//   auto lines = capture.lines();           // whole JSON lines, in order

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/logging/dispatch.hpp"

namespace sorvane::logging {

// While it lives, every event that passes `filter` (default: everything) is
// formatted and kept in memory instead of going to the process default,
// which comes back when the capture ends.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace", Clock clock = {});
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The captured lines, each with its line feed.
  std::vector<std::string> lines() const;
  // Whether any captured line holds `text` (as written, JSON-escaped).
  bool contains(std::string_view text) const;
  void clear();

 private:
  class Sink;
  Sink* sink_;
  Dispatch* previous_;
};

// Shuts down and uninstalls the process default so a test can set logging up
// afresh.
void reset_logging_for_tests();

}  // namespace sorvane::logging

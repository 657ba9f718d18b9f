#pragma once
// The failure of a capture, of its encoding or of a screenshot file write.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::focus_pipeline {

struct ScreenshotError {
  enum class Kind : std::uint8_t { NoScreen, Io, UnsafePath, Capture, Image, Join };
  Kind kind = Kind::Io;
  std::string text;

  // The variant and its text: Capture("...").
  std::string debug() const;
  bool operator==(const ScreenshotError&) const = default;
};

// What a capture yields: both images as JPEG bytes.
struct ScreenshotFrame {
  std::vector<std::uint8_t> full;
  std::vector<std::uint8_t> thumbnail;
};

}  // namespace sorvane::focus_pipeline

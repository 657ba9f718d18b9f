#pragma once
// Image bytes handed in from outside, checked before they go further: the
// feedback screenshot (a data URL, shrunk or re-encoded when large) and a
// downloaded share image (turned into a data URL only when it is a small,
// decodable still PNG or a JPEG). Blocking: run on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/cmd_ctx/cmd_error.hpp"

namespace sorvane::tracking {

inline constexpr std::size_t kMaxImageBytes = 8u << 20;
inline constexpr std::size_t kMaxImagePayloadChars = 11'184'812;
inline constexpr std::uint32_t kMaxFeedbackSide = 16'384;
inline constexpr std::uint32_t kKeptFeedbackSide = 2'560;
inline constexpr std::size_t kKeptFeedbackBytes = 1'572'864;
inline constexpr int kFeedbackJpegQuality = 85;
inline constexpr std::uint64_t kFeedbackDecodeMemory = 512ull << 20;
inline constexpr std::uint32_t kMaxShareSide = 2'048;
inline constexpr std::uint64_t kShareDecodeMemory = 64ull << 20;

struct PreparedImage {
  std::vector<std::uint8_t> bytes;
  std::string mime;  // "image/png" or "image/jpeg"
};

// Every refusal of the upload path.
cmd_ctx::CmdError invalid_image_error();

std::expected<std::vector<std::uint8_t>, cmd_ctx::CmdError> decode_image_data_url(std::string_view text);
std::expected<PreparedImage, cmd_ctx::CmdError> prepare_feedback_image(std::span<const std::uint8_t> bytes);
// "data:<mime>;base64,<bytes>", or nothing.
std::optional<std::string> image_data_url(std::span<const std::uint8_t> bytes);

}  // namespace sorvane::tracking

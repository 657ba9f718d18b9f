#pragma once
// The avatar picture a share image draws, handed to the page as a data URL.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kernel/cmd_ctx/cmd_error.hpp"

namespace sorvane::social::share {

// "data:image/png;base64,<standard Base64 of the bytes, unchanged>" once the
// bytes prove to be one small still PNG (8 bytes to 4 MiB, at most 2048 x
// 2048 pixels) that decodes completely; otherwise "invalid_argument" saying
// which check failed. Decodes the whole picture: run it on the blocking pool.
std::expected<std::string, cmd_ctx::CmdError> avatar_png_data_url(std::span<const std::uint8_t> bytes);

}  // namespace sorvane::social::share

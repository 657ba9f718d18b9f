#pragma once
// Wiping the window titles and document names already stored for one
// application: every row that started up to the request gets sealed empty
// texts, in batches of 500 that each commit on their own, and the request
// time is remembered per application.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "feature/focus/model/command_error.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/db/transaction.hpp"

namespace sorvane::focus {

struct SealedEmptyTexts {
  std::vector<std::uint8_t> title_ciphertext, title_nonce;
  std::vector<std::uint8_t> document_ciphertext, document_nonce;
  std::int32_t dek_version = 0;
};

// Seals the empty text for both columns with the active data key.
class EmptyTextSealer {
 public:
  virtual ~EmptyTextSealer() = default;
  virtual std::expected<SealedEmptyTexts, FocusSealError> seal_empty() = 0;
};

// Inside a job of `conn`. `bundle_id` is already checked and trimmed; `now_ms`
// is the request time. Replies with the number of rows changed.
std::expected<std::uint64_t, CommandError> clear_app_window_titles(db::Connection& conn, EmptyTextSealer& sealer,
                                                                   std::string_view bundle_id, std::int64_t now_ms);

}  // namespace sorvane::focus

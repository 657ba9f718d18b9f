#pragma once
// The texts of a focus draft sealed for its `app_usages` row; the row itself,
// its one-transaction commit and the classification of a failed write are
// the focus records' own.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/draft_persistence/draft_persistence.hpp"

namespace sorvane::focus {
class EncryptionAdapter;
}

namespace sorvane::assembly {

// The window title and the document name sealed with one take of the
// session's active key, so the row has one key version.
boost::asio::awaitable<std::expected<draft_persistence::SealedDraftTexts, std::string>> seal_draft_texts(
    std::shared_ptr<focus::EncryptionAdapter> adapter, std::string_view window_title, std::string_view document_name);

}  // namespace sorvane::assembly

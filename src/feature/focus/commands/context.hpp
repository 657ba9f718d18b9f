#pragma once

// What the focus read commands take of the signed-in account: the account
// database, this device's id, the UTC offset and the cached hidden
// intervals. Sign-in assembly owns the real context; `FocusContextSource`
// is the seam it fills.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/command_error.hpp"
#include "feature/focus/sync/loop_status.hpp"
#include "kernel/async/mutex.hpp"
#include "sorvane/v1/focus_service.pb.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/db/pool.hpp"
#include "platform/folders/known_folders.hpp"

namespace sorvane::async {
class Clock;
}
namespace sorvane::token {
class TokenSession;
}
namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::vault {
class StrongholdSecretStore;
}

namespace sorvane::focus::commands {

struct FocusCommandContext {
  sorvane::db::Pool pool;
  std::string user_id;
  std::string device_id;  // lower-case hyphenated
  std::int32_t utc_offset_minutes = 0;
  // Expanded over the app identity groups.
  std::vector<BlacklistInterval> hidden;
  std::shared_ptr<async::Clock> clock;  // null: the system clock
  // Opens a sealed text field (ciphertext, nonce, label, key version) or
  // gives the failure's text; null: sealed fields are unavailable.
  std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(
      const sorvane::db::Blob&, const sorvane::db::Blob&, std::string_view, std::int64_t)>
      open_text;
  // One archived business day from the service, with the session's token;
  // null: the service cannot be reached from this context.
  std::function<boost::asio::awaitable<std::expected<v1::RestoreRecordsDayResponse, CommandError>>(
      v1::RestoreRecordsDayRequest)>
      restore_day;
  // Held by every restore of an archived day for its whole run.
  std::shared_ptr<async::Mutex> restore_lock = std::make_shared<async::Mutex>();
  // "focus:records-changed" for the session; null: nobody listens.
  std::function<void()> records_changed;
  // The focus sync loop's published status and wake-up.
  std::shared_ptr<sync::FocusSyncLoopStatus> sync_status = std::make_shared<sync::FocusSyncLoopStatus>();
};

class FocusContextSource {
 public:
  virtual ~FocusContextSource() = default;
  // The signed-in account's context, or "not_ready".
  virtual boost::asio::awaitable<std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>> context() = 0;
};

// A source over one fixed context (tests, tools).
class FixedContextSource final : public FocusContextSource {
 public:
  explicit FixedContextSource(std::shared_ptr<const FocusCommandContext> ctx) : ctx_(std::move(ctx)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>> context() override;

 private:
  std::shared_ptr<const FocusCommandContext> ctx_;
};

// Stand-in until sign-in assembly publishes the account's focus context:
// opens the signed-in user's "data.db" on first use and keeps it for that
// user. No hidden intervals (the preferences cache is not built yet).
class SignedInAccountSource final : public FocusContextSource {
 public:
  SignedInAccountSource(std::shared_ptr<token::TokenSession> tokens, std::shared_ptr<vault::StrongholdSecretStore> vault,
                        platform::KnownFolders folders, async::BlockingPool blocking,
                        std::shared_ptr<transport::HttpAuthTransport> transport = nullptr)
      : tokens_(std::move(tokens)),
        vault_(std::move(vault)),
        folders_(std::move(folders)),
        blocking_(std::move(blocking)),
        transport_(std::move(transport)) {}
  boost::asio::awaitable<std::expected<std::shared_ptr<const FocusCommandContext>, CommandError>> context() override;

 private:
  std::shared_ptr<token::TokenSession> tokens_;
  std::shared_ptr<vault::StrongholdSecretStore> vault_;
  platform::KnownFolders folders_;
  async::BlockingPool blocking_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::mutex mutex_;
  std::shared_ptr<const FocusCommandContext> current_;
};

// The local machine's current offset from UTC, in minutes.
std::int32_t local_utc_offset_minutes();

}  // namespace sorvane::focus::commands

#include "feature/focus/tracker_commands/register.hpp"

#include <chrono>
#include <mutex>

#include "app/assembly/slots.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/focus/tracker_commands/clear_titles.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/text/trim.hpp"
#include "lib/router/command.hpp"

namespace sorvane::focus {

namespace {

using Reply = std::expected<AppGroupSuggestions, cmd_ctx::CodeMessageError>;

// No focus context until the session's assembly provides the real ports.
class NoContextPorts final : public AppGroupAiPorts {
 public:
  std::optional<std::string> focus_user() override { return std::nullopt; }
  std::optional<std::string> ai_user() override { return std::nullopt; }
  boost::asio::awaitable<std::expected<AppGroupContext, CommandError>> context(bool) override {
    co_return std::unexpected(cmd_error_focus_not_ready());
  }
  boost::asio::awaitable<std::expected<AiAnswer, AiFailure>> run(const ChatRequest&, async::CancellationToken) override {
    co_return std::unexpected(AiFailure{"ai_disabled", ""});
  }
  std::expected<AppGroupSuggestions, AiFailure> parse(std::string_view, const AppGroupContext&) override {
    return std::unexpected(AiFailure{"invalid_output", ""});
  }
  void progress(std::string_view, std::uint32_t) override {}
};

std::mutex& ports_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<AppGroupAiPorts>& ports_slot() {
  static std::shared_ptr<AppGroupAiPorts> ports = std::make_shared<NoContextPorts>();
  return ports;
}
std::shared_ptr<AppGroupAiPorts> current_ports() {
  std::lock_guard lock(ports_mutex());
  return ports_slot();
}
AppGroupAiTask& ai_task() {
  static AppGroupAiTask task;
  return task;
}

cmd_ctx::CodeMessageError reply_error(const CommandError& e) { return {e.code, e.message}; }

boost::asio::awaitable<Reply> focus_app_groups_ai_suggest(std::optional<bool> restart) {
  auto ports = current_ports();
  auto r = co_await suggest_app_groups(*ports, ai_task(), restart.value_or(false));
  if (!r) co_return std::unexpected(reply_error(r.error()));
  co_return std::move(*r);
}

boost::asio::awaitable<bool> focus_app_groups_ai_cancel() { co_return ai_task().cancel(); }

// Empty texts sealed with one active key, taken before the database work.
class ActiveKeySealer final : public EmptyTextSealer {
 public:
  ActiveKeySealer(encryption::ActiveDek key, ids::Uuid user) : key_(std::move(key)), user_(user) {}
  std::expected<SealedEmptyTexts, FocusSealError> seal_empty() override {
    const NonceSource random = vault::os_random_source();
    auto title = seal_field_plaintext("", key_.key, key_.version, user_, encryption::kAppUsageWindowTitleLabel, random);
    auto document =
        seal_field_plaintext("", key_.key, key_.version, user_, encryption::kAppUsageDocumentNameLabel, random);
    if (!title) return std::unexpected(FocusSealError{FocusSealError::Codec{std::string(display(title.error()))}});
    if (!document) return std::unexpected(FocusSealError{FocusSealError::Codec{std::string(display(document.error()))}});
    return SealedEmptyTexts{std::move(title->ciphertext), std::move(title->nonce), std::move(document->ciphertext),
                            std::move(document->nonce), key_.version};
  }

 private:
  encryption::ActiveDek key_;
  ids::Uuid user_;
};

boost::asio::awaitable<std::expected<std::uint64_t, cmd_ctx::CodeMessageError>> focus_clear_app_window_titles(
    std::shared_ptr<assembly::FocusStateSlot> slot, std::string bundle_id) {
  auto checked = checked_bundle_id(bundle_id);
  if (!checked) co_return std::unexpected(reply_error(checked.error()));
  // The signed-in account's database and keys, held until the answer: a
  // sign-out waits for the clear.
  auto held = co_await slot->read();
  if (!*held || !(*held)->adapter) co_return std::unexpected(reply_error(cmd_error_focus_not_ready()));
  const assembly::FocusContext& ctx = **held;
  auto key = co_await ctx.adapter->key_manager()->active_dek();
  if (!key) {
    co_return std::unexpected(
        reply_error(cmd_error_encryption(FocusSealError{FocusSealError::KeyManager{key.error().display()}})));
  }
  ActiveKeySealer sealer(std::move(*key), ctx.user);
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto conn = co_await ctx.pool.acquire();
  if (!conn) co_return std::unexpected(reply_error(cmd_error_focus_db(FocusDbError(std::move(conn.error())))));
  auto cleared = co_await conn->run([&](db::Connection& c) {
    return clear_app_window_titles(c, sealer, *checked, now_ms);
  });
  if (!cleared) co_return std::unexpected(reply_error(cleared.error()));
  co_return *cleared;
}

}  // namespace

void set_app_group_ai_ports(std::shared_ptr<AppGroupAiPorts> ports) {
  std::lock_guard lock(ports_mutex());
  ports_slot() = ports ? std::move(ports) : std::make_shared<NoContextPorts>();
}

std::expected<std::string, CommandError> checked_bundle_id(std::string_view bundle_id) {
  std::string_view trimmed = text::trim_unicode(bundle_id);
  if (trimmed.empty() || trimmed.size() > 512)
    return std::unexpected(cmd_error_invalid_argument("bundle_id 需为 1–512 个 UTF-8 字节"));
  return std::string(trimmed);
}

void register_focus_tracker(registry::Feature& f) {
  using namespace router;
  f.command(task<"focus_app_groups_ai_suggest">(&focus_app_groups_ai_suggest, arg<std::optional<bool>>("restart")));
  f.command(task<"focus_app_groups_ai_cancel">(&focus_app_groups_ai_cancel));
  f.command(task<"focus_clear_app_window_titles">(&focus_clear_app_window_titles,
                                                  state<assembly::FocusStateSlot>("slot"), arg<std::string>("bundleId")));
}

}  // namespace sorvane::focus

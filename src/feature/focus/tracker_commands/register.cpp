#include "feature/focus/tracker_commands/register.hpp"

#include <mutex>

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

boost::asio::awaitable<std::expected<std::uint64_t, cmd_ctx::CodeMessageError>> focus_clear_app_window_titles(
    std::string bundle_id) {
  auto checked = checked_bundle_id(bundle_id);
  if (!checked) co_return std::unexpected(reply_error(checked.error()));
  // The focus context (the account database and its keys) comes with the
  // session's assembly; until then there is nothing to clear.
  co_return std::unexpected(reply_error(cmd_error_focus_not_ready()));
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
  f.command(task<"focus_clear_app_window_titles">(&focus_clear_app_window_titles, arg<std::string>("bundleId")));
}

}  // namespace sorvane::focus

#include "feature/focus/tracker_commands/app_group_ai.hpp"

#include <algorithm>

#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::focus::app_groups";
constexpr std::string_view kUnavailable = "AI 归入不可用";
constexpr std::string_view kFeature = "app_groups.suggest";
constexpr std::string_view kModel = "deepseek-flash";
constexpr std::uint32_t kMaxTokens = 16384;
constexpr int kAttempts = 2;

constexpr std::string_view kFirstGroupingPrompt = R"(
You tidy up the applications of a desktop user for a time tracker. Find the applications that are really the same program, so that they count as one, and give a clean name to a program whose name carries a version or a year. Think it through, then reply with JSON only.

Input: "apps", a list of applications. Each has "app" (its number), "name" (its display name), "exe" (its executable; one that begins with "migrated|" is an old record imported from the previous major version) and "used": true with the total "minutes" of use, or "used": false.

Reply with one JSON object and nothing else: {"groups": [...]}, an empty list when you find nothing. Each entry has "name", "primary" and "apps", for example {"groups": [{"name": "Photo Editor", "primary": 3, "apps": [3, 7, 12]}, {"name": "Notes", "primary": 5, "apps": [5]}]}.

Rules:
- Apps are the same program only when they are different versions or editions of it, the same program under another executable or install name, or an old "migrated|" record and the app it was. Never group different products of one vendor, similar apps of different vendors, or an app and its helper or updater.
- "name" is the program's usual name without versions or years, as its vendor writes it, in the language of the app's own name, at most 32 characters.
- A group of one app only for a name that carries a version number, a year or a release tag that the usual name does not; never when the number belongs to the product's name, never for a "migrated|" record. Every other group has at least 2 apps.
- "primary" is one of the group's apps, never a "migrated|" record when the group has another app: the most used one, or the newest version when none was used.
- Each app at most once, referred to only by its "app" number; never invent one.
- When unsure, leave the apps apart.
)";

constexpr std::string_view kAddingPrompt = R"(
You tidy up the applications of a desktop user for a time tracker, limited to the apps that are in no group yet: each of them joins the group of the same program, forms a new group with others, or gets a clean name. Think it through, then reply with JSON only.

Input: "apps", a list of applications. Each has "app" (its number), "name" (its display name), "exe" (its executable; one that begins with "migrated|" is an old record imported from the previous major version) and "used": true with the total "minutes" of use, or "used": false. Apps that are in groups come first. "groups" lists the existing groups, each with a key such as "g1", its "name" and the "apps" in it; these groups are settled: never move an app out of a group, never split, merge or rename groups.

Reply with one JSON object and nothing else: {"groups": [...]}, an empty list when you find nothing. A new group has "name", "primary" and "apps"; apps joining an existing group are given as an entry with only "group" (the key) and "apps", for example {"groups": [{"group": "g1", "apps": [9]}, {"name": "Photo Editor", "primary": 3, "apps": [3, 7]}]}.

Rules:
- Only apps in no group may appear.
- An app that is the same program as an existing group joins it by the group's key; prefer this to a new group. Refer to groups only by their keys.
- Apps are the same program only when they are different versions or editions of it, the same program under another executable or install name, or an old "migrated|" record and the app it was. Never group different products of one vendor, similar apps of different vendors, or an app and its helper or updater.
- "name" is the program's usual name without versions or years, as its vendor writes it, in the language of the app's own name, at most 32 characters.
- A new group of one app only for a name that carries a version number, a year or a release tag that the usual name does not; never when the number belongs to the product's name, never for a "migrated|" record. Every other new group has at least 2 apps.
- "primary" is one of the group's apps, never a "migrated|" record when the group has another app: the most used one, or the newest version when none was used.
- Each app at most once, referred to only by its "app" number; never invent one.
- When unsure, leave the apps apart.
)";

CommandError unavailable(std::string code) { return {std::move(code), std::string(kUnavailable)}; }

}  // namespace

ChatRequest build_chat_request(std::string model, std::string_view system_prompt, std::vector<ToolDefinition> tools,
                               std::vector<ChatMessage> messages) {
  std::stable_sort(tools.begin(), tools.end(),
                   [](const ToolDefinition& a, const ToolDefinition& b) { return a.function.name < b.function.name; });
  ChatRequest r;
  r.model = std::move(model);
  r.messages.push_back({"system", std::string(system_prompt)});
  for (auto& m : messages) r.messages.push_back(std::move(m));
  r.tools = std::move(tools);
  return r;
}

ChatRequest build_app_group_request(const AppGroupContext& context) {
  const std::uint32_t version = context.has_groups ? 4 : 3;
  const std::string_view prompt = context.has_groups ? kAddingPrompt : kFirstGroupingPrompt;
  std::string system = "[" + std::string(kFeature) + "@v" + std::to_string(version) + "]\n";
  system += text::trim(prompt, " \n\t\r");
  ChatRequest r = build_chat_request(std::string(kModel), system, {}, {{"user", context.json}});
  r.response_format = TypeTag{"json_object"};
  r.thinking = TypeTag{"enabled"};
  r.reasoning_effort = "low";
  r.max_tokens = kMaxTokens;
  return r;
}

std::pair<std::uint64_t, async::CancellationToken> AppGroupAiTask::begin() {
  async::CancellationToken token;
  std::optional<std::pair<std::uint64_t, async::CancellationToken>> before;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++last_number_;
    before = std::exchange(running_, std::pair{number, token});
  }
  if (before) before->second.cancel();
  return {number, token};
}

void AppGroupAiTask::end(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (running_ && running_->first == number) running_.reset();
}

bool AppGroupAiTask::cancel() {
  std::optional<std::pair<std::uint64_t, async::CancellationToken>> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(running_, std::nullopt);
  }
  if (!taken) return false;
  taken->second.cancel();
  return true;
}

boost::asio::awaitable<std::expected<AppGroupSuggestions, CommandError>> suggest_app_groups(AppGroupAiPorts& ports,
                                                                                         AppGroupAiTask& task,
                                                                                         bool restart) {
  auto user = ports.focus_user();
  if (!user) co_return std::unexpected(cmd_error_focus_not_ready());
  auto ai_user = ports.ai_user();
  if (!ai_user) co_return std::unexpected(unavailable("not_ready"));
  if (*ai_user != *user) co_return std::unexpected(unavailable("session_changed"));

  auto context = co_await ports.context(restart);
  if (!context) co_return std::unexpected(context.error());
  if (context->nothing_to_group) co_return AppGroupSuggestions{};

  auto [number, token] = task.begin();
  ports.progress("waiting", 0);
  const ChatRequest request = build_app_group_request(*context);

  std::expected<AppGroupSuggestions, AiFailure> result = std::unexpected(AiFailure{"invalid_output", ""});
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto answer = co_await ports.run(request, token);
    if (!answer) {
      result = std::unexpected(answer.error());
      break;
    }
    if (answer->finish_reason == "length") {
      result = std::unexpected(AiFailure{"invalid_output", "answer was cut off"});
      break;
    }
    result = ports.parse(answer->text, *context);
    if (result || result.error().code != "invalid_output") break;
  }
  task.end(number);

  if (!result) {
    if (token.is_cancelled() || result.error().code == "cancelled") co_return std::unexpected(unavailable("cancelled"));
    SLOG_WARN(kTarget, "app group AI suggestion failed", {"outcome", result.error().code});
    co_return std::unexpected(unavailable(result.error().code));
  }
  auto now_user = ports.ai_user();
  if (!now_user || *now_user != *user) co_return std::unexpected(unavailable("session_changed"));
  co_return std::move(*result);
}

}  // namespace sorvane::focus

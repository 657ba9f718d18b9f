#pragma once
// Asking the AI service to group the user's tracked applications, and
// stopping such a request. The suggestions are only returned; applying them
// is the app group commands' business. The AI runner, the suggestion
// context and its parser belong to other features and come in through
// AppGroupAiPorts.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "feature/focus/model/command_error.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus {

struct ChatMessage {
  std::string role;  // "system", "user", "assistant", "tool"
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};
constexpr auto json_form(json::Tag<ChatMessage>) {
  return json::record<ChatMessage>("struct ChatMessage", json::field<&ChatMessage::role>("role"),
                                   json::field<&ChatMessage::content>("content"));
}

struct ToolFunction {
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> strict;
  bool operator==(const ToolFunction&) const = default;
};
constexpr auto json_form(json::Tag<ToolFunction>) {
  return json::record<ToolFunction>("struct ToolFunction", json::field<&ToolFunction::name>("name"),
                                    json::field<&ToolFunction::description>("description", json::skip_if_none),
                                    json::field<&ToolFunction::strict>("strict", json::skip_if_none));
}
struct ToolDefinition {
  std::string type = "function";
  ToolFunction function;
  bool operator==(const ToolDefinition&) const = default;
};
constexpr auto json_form(json::Tag<ToolDefinition>) {
  return json::record<ToolDefinition>("struct ToolDefinition", json::field<&ToolDefinition::type>("type"),
                                      json::field<&ToolDefinition::function>("function"));
}

struct TypeTag {
  std::string type;
  bool operator==(const TypeTag&) const = default;
};
constexpr auto json_form(json::Tag<TypeTag>) {
  return json::record<TypeTag>("struct TypeTag", json::field<&TypeTag::type>("type"));
}

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::vector<ToolDefinition> tools;
  std::optional<std::string> tool_choice;
  std::optional<TypeTag> response_format;
  std::optional<TypeTag> thinking;
  std::optional<std::string> reasoning_effort;
  std::optional<std::uint32_t> max_tokens;
  std::optional<double> temperature;
  bool stream = false;
  bool operator==(const ChatRequest&) const = default;
};
constexpr auto json_form(json::Tag<ChatRequest>) {
  using T = ChatRequest;
  return json::record<T>("struct ChatRequest", json::field<&T::model>("model"), json::field<&T::messages>("messages"),
                         json::field<&T::tools>("tools", json::skip_if_empty),
                         json::field<&T::tool_choice>("tool_choice", json::skip_if_none),
                         json::field<&T::response_format>("response_format", json::skip_if_none),
                         json::field<&T::thinking>("thinking", json::skip_if_none),
                         json::field<&T::reasoning_effort>("reasoning_effort", json::skip_if_none),
                         json::field<&T::max_tokens>("max_tokens", json::skip_if_none),
                         json::field<&T::temperature>("temperature", json::skip_if_none),
                         json::field<&T::stream>("stream"));
}

// A system message with the prompt, then `messages`; tools ordered by name.
ChatRequest build_chat_request(std::string model, std::string_view system_prompt, std::vector<ToolDefinition> tools,
                               std::vector<ChatMessage> messages);

// The suggestion context as the preferences side builds it.
struct AppGroupContext {
  std::string json;  // sent as the user message
  bool has_groups = false;
  bool nothing_to_group = false;  // every application is in a group already, or there are none
};
ChatRequest build_app_group_request(const AppGroupContext& context);

struct AppGroupSuggestion {
  std::optional<std::string> group_id;
  std::string name;
  std::string primary_bundle_id;
  std::vector<std::string> member_bundle_ids;
  bool operator==(const AppGroupSuggestion&) const = default;
};
constexpr auto json_form(json::Tag<AppGroupSuggestion>) {
  using T = AppGroupSuggestion;
  return json::record<T>("struct AppGroupSuggestion", json::field<&T::group_id>("group_id"), json::field<&T::name>("name"),
                         json::field<&T::primary_bundle_id>("primary_bundle_id"),
                         json::field<&T::member_bundle_ids>("member_bundle_ids"));
}
struct AppGroupSuggestions {
  std::vector<AppGroupSuggestion> suggestions;
  bool operator==(const AppGroupSuggestions&) const = default;
};
constexpr auto json_form(json::Tag<AppGroupSuggestions>) {
  return json::record<AppGroupSuggestions>("struct AppGroupSuggestions",
                                           json::field<&AppGroupSuggestions::suggestions>("suggestions"));
}

// A failure of the AI runner or the parser, by its code name ("network",
// "invalid_output", "cancelled", ...).
struct AiFailure {
  std::string code;
  std::string message;
};
struct AiAnswer {
  std::string text;
  std::string finish_reason;  // "stop", "length", ...
};

class AppGroupAiPorts {
 public:
  virtual ~AppGroupAiPorts() = default;
  // The signed-in user of the focus context and of the AI context; none
  // when the context is empty.
  virtual std::optional<std::string> focus_user() = 0;
  virtual std::optional<std::string> ai_user() = 0;
  // The known applications and (unless `restart`) the user's groups, as
  // the suggestion context.
  virtual boost::asio::awaitable<std::expected<AppGroupContext, CommandError>> context(bool restart) = 0;
  // One streamed request with progress, ended early by `cancel`.
  virtual boost::asio::awaitable<std::expected<AiAnswer, AiFailure>> run(const ChatRequest& request,
                                                                        async::CancellationToken cancel) = 0;
  virtual std::expected<AppGroupSuggestions, AiFailure> parse(std::string_view answer, const AppGroupContext& context) = 0;
  // "ai:progress" for the task "app_groups".
  virtual void progress(std::string_view phase, std::uint32_t tokens) = 0;
};

// The one running suggestion of the process.
class AppGroupAiTask {
 public:
  // Registers a new suggestion, cancelling the one before it.
  std::pair<std::uint64_t, async::CancellationToken> begin();
  // Clears the entry if it is still `number`'s.
  void end(std::uint64_t number);
  // Takes and cancels the running one; false when none ran.
  bool cancel();

 private:
  std::mutex mutex_;
  std::uint64_t last_number_ = 0;
  std::optional<std::pair<std::uint64_t, async::CancellationToken>> running_;
};

boost::asio::awaitable<std::expected<AppGroupSuggestions, CommandError>> suggest_app_groups(AppGroupAiPorts& ports,
                                                                                         AppGroupAiTask& task,
                                                                                         bool restart);

}  // namespace sorvane::focus

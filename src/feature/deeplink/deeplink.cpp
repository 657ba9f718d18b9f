#include "feature/deeplink/deeplink.hpp"

#include "kernel/ids/uuid.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/text/utf8.hpp"
#include "kernel/url/url.hpp"

#include <utility>
#include <vector>

namespace sorvane::deeplink {
namespace {

constexpr std::string_view kScheme = "sorvane";

constexpr std::string_view kHostDefect = "deep-link host 不识别，忽略（URL 原文不入日志）";
constexpr std::string_view kInviteDefect = "deep-link invite 缺 code 参数，忽略（URL 原文不入日志）";
constexpr std::string_view kFriendDefect = "deep-link friend code/shape 非法，忽略（URL 原文不入日志）";
constexpr std::string_view kVerifyDefect = "deep-link verify-email token 非法，忽略（URL 原文不入日志）";
constexpr std::string_view kResetDefect = "deep-link reset-password shape 非法，忽略（URL 原文不入日志）";
constexpr std::string_view kRoomDefect = "deep-link room id 非合法 uuid，忽略（URL 原文不入日志）";
constexpr std::string_view kBlueprintDefect = "deep-link blueprint id 非合法 uuid，忽略（URL 原文不入日志）";
constexpr std::string_view kCommunityDefect = "deep-link community post shape 非法，忽略（URL 原文不入日志）";

std::optional<DeeplinkAction> refuse(std::string_view defect) {
  SLOG_WARN(kLogTarget, defect);
  return std::nullopt;
}

std::string_view field_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::invite:
    case ActionKind::verify_email:
    case ActionKind::reset_password:
      return "token";
    case ActionKind::friend_code:
      return "code";
    case ActionKind::room:
      return "id";
    case ActionKind::open_blueprint:
      return "blueprint_id";
    case ActionKind::open_zel:
      return "path";
    case ActionKind::open_toolbox:
      return {};
    case ActionKind::open_room:
      return "room_id";
    case ActionKind::open_community_post:
      return "post_id";
  }
  return {};
}

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && text::hex_value(s[i + 1]) >= 0 &&
        text::hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The name/value pairs of a query, as forms encode them.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::optional<std::string>& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!query) return pairs;
  std::string_view rest = *query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      for (char& c : name) c = c == '+' ? ' ' : c;
      for (char& c : value) c = c == '+' ? ' ' : c;
      pairs.emplace_back(percent_decode(name), percent_decode(value));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view name) {
  for (const auto& [n, v] : pairs) {
    if (n == name) return v;
  }
  return std::nullopt;
}

bool valid_token(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The path between its leading and trailing slashes, as a UUID.
std::optional<std::string> path_uuid(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The URL form escapes the braces of "{...}".
  auto parsed = ids::Uuid::parse(percent_decode(path));
  if (!parsed) return std::nullopt;
  return parsed->to_string();
}

bool no_query_or_fragment(const url::Url& u) { return !u.query() && !u.fragment(); }

std::optional<DeeplinkAction> friend_link(std::string_view link, const url::Url& u) {
  constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  if (!link.starts_with("sorvane://friend/") || !no_query_or_fragment(u)) return refuse(kFriendDefect);
  std::string_view path = u.path();
  if (!path.starts_with('/')) return refuse(kFriendDefect);
  std::string_view code = path.substr(1);
  if (code.size() != 8 || code.find('/') != std::string_view::npos) return refuse(kFriendDefect);
  for (char c : code) {
    if (kAlphabet.find(c) == std::string_view::npos) return refuse(kFriendDefect);
  }
  return DeeplinkAction{ActionKind::friend_code, std::string(code)};
}

std::optional<DeeplinkAction> community_link(std::string_view link, const url::Url& u) {
  if (!link.starts_with("sorvane://community/post/") || !no_query_or_fragment(u)) return refuse(kCommunityDefect);
  std::string_view path = u.path();
  if (path.size() != 42 || !path.starts_with("/post/")) return refuse(kCommunityDefect);
  std::string id(path.substr(6));
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : text::hex_value(id[i]) < 0) return refuse(kCommunityDefect);
  }
  for (char& c : id) c = text::ascii_lower(c);
  return DeeplinkAction{ActionKind::open_community_post, std::move(id)};
}

std::optional<DeeplinkAction> reset_link(std::string_view link, const url::Url& u) {
  if (!link.starts_with("sorvane://reset-password?") || !u.path().empty() || u.fragment()) {
    return refuse(kResetDefect);
  }
  auto pairs = query_pairs(u.query());
  if (pairs.size() != 1 || pairs[0].first != "token" || !valid_token(pairs[0].second)) return refuse(kResetDefect);
  return DeeplinkAction{ActionKind::reset_password, std::move(pairs[0].second)};
}

}  // namespace

std::string_view kind_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::invite:
      return "invite";
    case ActionKind::friend_code:
      return "friend";
    case ActionKind::verify_email:
      return "verify_email";
    case ActionKind::reset_password:
      return "reset_password";
    case ActionKind::room:
      return "room";
    case ActionKind::open_blueprint:
      return "open_blueprint";
    case ActionKind::open_zel:
      return "open_zel";
    case ActionKind::open_toolbox:
      return "open_toolbox";
    case ActionKind::open_room:
      return "open_room";
    case ActionKind::open_community_post:
      return "open_community_post";
  }
  return {};
}

std::string to_json(const DeeplinkAction& action) {
  std::string out = "{\"kind\":";
  json::append_quoted(out, kind_name(action.kind));
  if (std::string_view field = field_name(action.kind); !field.empty()) {
    out += ',';
    json::append_quoted(out, field);
    out += ':';
    json::append_quoted(out, action.value);
  }
  out += '}';
  return out;
}

router::DeeplinkActionText to_pending(const DeeplinkAction& action) {
  return {std::string(kind_name(action.kind)), to_json(action)};
}

std::optional<DeeplinkAction> parse_deeplink_url(std::string_view link) {
  // A text that is not UTF-8 is neither a link nor a path the pages could
  // be given.
  if (!text::is_utf8(link)) return std::nullopt;

  // 1. One of our documents.
  if (link.size() >= 4 && link.find("://") == std::string_view::npos &&
      text::ascii_lowercase(std::string(link.substr(link.size() - 4))) == ".zel") {
    // Control bytes and overlong texts are no path a person picked.
    if (link.size() > kMaxDocumentPathBytes || has_control_byte(link)) return std::nullopt;
    return DeeplinkAction{ActionKind::open_zel, std::string(link)};
  }

  // 2. A link of our scheme; anything else is not ours to judge.
  auto parsed = url::Url::parse(link);
  if (!parsed || parsed->scheme() != kScheme) return std::nullopt;
  const url::Url& u = *parsed;

  // 3. The host, byte for byte.
  if (!u.has_host()) return refuse(kHostDefect);
  const std::string& host = u.host();
  if (host == "room" || host == "blueprint") {
    const bool room = host == "room";
    auto id = path_uuid(u.path());
    if (!id) return refuse(room ? kRoomDefect : kBlueprintDefect);
    return DeeplinkAction{room ? ActionKind::room : ActionKind::open_blueprint, std::move(*id)};
  }
  if (host == "invite") {
    auto code = first_value(query_pairs(u.query()), "code");
    if (!code || code->empty()) return refuse(kInviteDefect);
    return DeeplinkAction{ActionKind::invite, std::move(*code)};
  }
  if (host == "friend") return friend_link(link, u);
  if (host == "community") return community_link(link, u);
  if (host == "verify-email") {
    auto token = first_value(query_pairs(u.query()), "token");
    if (!token || !valid_token(*token)) return refuse(kVerifyDefect);
    return DeeplinkAction{ActionKind::verify_email, std::move(*token)};
  }
  if (host == "reset-password") return reset_link(link, u);
  return refuse(kHostDefect);
}

DeeplinkAction absolute_against(DeeplinkAction action, const std::filesystem::path& working_folder) {
  if (action.kind != ActionKind::open_zel) return action;
  std::filesystem::path path(action.value);
  if (path.is_absolute() || working_folder.empty()) return action;
  action.value = (working_folder / path).lexically_normal().string();
  return action;
}

}  // namespace sorvane::deeplink

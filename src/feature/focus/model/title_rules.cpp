#include "feature/focus/model/title_rules.hpp"

#include <algorithm>

#include "feature/focus/document_axis/document_axis.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

namespace {

constexpr std::string_view kChatApps[] = {"qq.exe",     "tim.exe",     "lark.exe",    "wechat.exe",   "weixin.exe",
                                          "wxwork.exe", "feishu.exe",  "discord.exe", "dingtalk.exe", "telegram.exe"};

std::string normalized(std::string_view identity) {
  return text::ascii_lowercase(std::string(text::trim_unicode(identity)));
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool is_chat_app(std::string_view identity) {
  const std::string id = normalized(identity);
  const auto cut = id.find_last_of("|\\/");
  const std::string_view name = cut == std::string::npos ? std::string_view(id) : std::string_view(id).substr(cut + 1);
  return std::find(std::begin(kChatApps), std::end(kChatApps), name) != std::end(kChatApps);
}

bool window_title_allowed(const WindowTitleRule& rule, std::string_view identity) {
  const std::string id = normalized(identity);
  if (contains(rule.off, id)) return false;
  if (contains(rule.on, id)) return true;
  return !is_chat_app(id);
}

void set_window_title_choice(std::vector<std::string>& apps_on, std::vector<std::string>& apps_off,
                             std::string_view identity, bool on) {
  std::string id = normalized(identity);
  if (id.empty()) return;
  std::erase(apps_on, id);
  std::erase(apps_off, id);
  if (is_chat_app(id)) {
    if (on) apps_on.push_back(std::move(id));
  } else if (!on) {
    apps_off.push_back(std::move(id));
  }
}

void set_document_app_choice(std::vector<std::string>& apps_enabled, std::vector<std::string>& apps_disabled,
                             std::string_view identity, bool enabled) {
  std::string id = normalized(identity);
  if (id.empty()) return;
  std::erase(apps_enabled, id);
  std::erase(apps_disabled, id);
  if (classify_document_app(id) != DocumentAppKind::NotDocument) {
    if (!enabled) apps_disabled.push_back(std::move(id));
  } else if (enabled) {
    apps_enabled.push_back(std::move(id));
  } else {
    apps_disabled.push_back(std::move(id));
  }
}

}  // namespace sorvane::focus

#include "feature/focus/commands/known_apps.hpp"

#include <algorithm>

#include "feature/focus/document_axis/document_axis.hpp"
#include "feature/focus/model/title_rules.hpp"
#include "feature/records/db/known_apps.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;

bool is_document_app_by_default(std::string_view bundle_id, std::string_view display_name) {
  const auto kind = classify_document_app(bundle_id);
  if (kind != DocumentAppKind::NotDocument && kind != DocumentAppKind::UserListed) return true;
  std::string name(text::trim(display_name));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  for (std::string_view prefix : {"clip studio paint", "优动漫 paint", "优动漫paint", "painttool sai"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

awaitable<Reply<std::vector<KnownAppDto>>> focus_list_known_apps(std::shared_ptr<FocusContextSource> slot) {
  auto ctx = co_await slot->context();
  if (!ctx) co_return std::unexpected(json::to_value(ctx.error()));
  const auto user = (*ctx)->user_id;
  const HiddenIntervals hidden((*ctx)->hidden);
  auto apps = co_await records::query_known_apps((*ctx)->pool, hidden, (*ctx)->clock);
  if (!apps) co_return std::unexpected(json::to_value(cmd_error_focus_db(apps.error())));
  std::sort(apps->begin(), apps->end(), [](const records::KnownApp& a, const records::KnownApp& b) {
    if (a.total_seconds != b.total_seconds) return a.total_seconds > b.total_seconds;
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.bundle_id < b.bundle_id;
  });
  std::vector<KnownAppDto> out;
  out.reserve(apps->size());
  for (auto& app : *apps) {
    const bool documents = is_document_app_by_default(app.bundle_id, app.display_name);
    const bool titles = !is_chat_app(app.bundle_id);
    // The icon colour comes from the icon service, which is not built yet.
    out.push_back({std::move(app.bundle_id), std::move(app.display_name), app.total_seconds, std::nullopt, documents,
                   titles});
  }
  // A list made for an account that signed out meanwhile is dropped.
  auto again = co_await slot->context();
  if (!again || (*again)->user_id != user) co_return std::unexpected(json::to_value(cmd_error_focus_not_ready()));
  co_return out;
}

}  // namespace sorvane::focus::commands

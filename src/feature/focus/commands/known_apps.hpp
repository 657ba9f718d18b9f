#pragma once

// "focus_list_known_apps": the applications the account knows, with their
// tracked time and default switches.

#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus::commands {

bool is_document_app_by_default(std::string_view bundle_id, std::string_view display_name);

boost::asio::awaitable<Reply<std::vector<KnownAppDto>>> focus_list_known_apps(std::shared_ptr<FocusContextSource> slot);

}  // namespace sorvane::focus::commands

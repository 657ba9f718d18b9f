#include "feature/user/preferences_error.hpp"

namespace sorvane::user {

std::string PreferencesRefreshError::text() const {
  const auto& invalid = std::get<InvalidBlacklistInterval>(value);
  return "服务端返回无效隐藏区间: " + invalid.detail;
}

cmd_ctx::CmdError preferences_refresh_error_into_cmd_error(const PreferencesRefreshError& error) {
  return cmd_ctx::cmd_error_internal(error.text());
}

}  // namespace sorvane::user

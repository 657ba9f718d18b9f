#pragma once
// The failure of the account preferences refresh.

#include <string>
#include <variant>

#include "kernel/cmd_ctx/cmd_error.hpp"

namespace sorvane::user {

struct PreferencesRefreshError {
  // The service sent a hidden interval that cannot be kept; `detail` says why.
  struct InvalidBlacklistInterval {
    std::string detail;
    bool operator==(const InvalidBlacklistInterval&) const = default;
  };

  std::variant<InvalidBlacklistInterval> value;

  // "服务端返回无效隐藏区间: <detail>", the same in the log and for the page.
  std::string text() const;

  bool operator==(const PreferencesRefreshError&) const = default;
};

// "internal" with the error's text and no reason.
cmd_ctx::CmdError preferences_refresh_error_into_cmd_error(const PreferencesRefreshError& error);

}  // namespace sorvane::user

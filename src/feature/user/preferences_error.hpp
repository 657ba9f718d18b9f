#pragma once
// The failure of the account's preference and application-setting reads
// from the service: the cache refreshes log it, the commands answer it.

#include <string>
#include <variant>

#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::user {

struct PreferencesRefreshError {
  // The call failed.
  struct Transport {
    transport::TransportError error;
    bool operator==(const Transport&) const = default;
  };
  // The reply lacked its preferences message.
  struct EmptyPreferences {
    bool operator==(const EmptyPreferences&) const = default;
  };
  // The service sent a hidden interval that cannot be kept; `detail` says why.
  struct InvalidBlacklistInterval {
    std::string detail;
    bool operator==(const InvalidBlacklistInterval&) const = default;
  };

  std::variant<Transport, EmptyPreferences, InvalidBlacklistInterval> value;

  // For messages: "传输错: <transport text>", "服务端返空 preferences（接线 bug）",
  // "服务端返回无效隐藏区间: <detail>".
  std::string text() const;
  // For log fields: the variant's name and its content.
  std::string debug() const;

  bool operator==(const PreferencesRefreshError&) const = default;
};

// The user commands' form: a transport failure as its conversion gives it,
// an empty reply "internal" "服务端返空 preferences", a bad interval
// "internal" with the error's text.
cmd_ctx::CmdError preferences_refresh_error_into_cmd_error(const PreferencesRefreshError& error);

}  // namespace sorvane::user

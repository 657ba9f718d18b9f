#include "feature/user/preferences_error.hpp"

#include "kernel/json/text.hpp"

namespace sorvane::user {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string PreferencesRefreshError::text() const {
  return std::visit(Overload{
                        [](const Transport& t) { return "传输错: " + t.error.text(); },
                        [](const EmptyPreferences&) { return std::string("服务端返空 preferences（接线 bug）"); },
                        [](const InvalidBlacklistInterval& i) { return "服务端返回无效隐藏区间: " + i.detail; },
                    },
                    value);
}

std::string PreferencesRefreshError::debug() const {
  std::string out;
  std::visit(Overload{
                 [&](const Transport& t) {
                   out = "Transport(";
                   json::append_quoted(out, t.error.text());
                   out += ")";
                 },
                 [&](const EmptyPreferences&) { out = "EmptyPreferences"; },
                 [&](const InvalidBlacklistInterval& i) {
                   out = "InvalidBlacklistInterval(";
                   json::append_quoted(out, i.detail);
                   out += ")";
                 },
             },
             value);
  return out;
}

cmd_ctx::CmdError preferences_refresh_error_into_cmd_error(const PreferencesRefreshError& error) {
  if (const auto* t = std::get_if<PreferencesRefreshError::Transport>(&error.value)) {
    return cmd_ctx::transport_error_into_cmd_error(t->error);
  }
  if (std::holds_alternative<PreferencesRefreshError::EmptyPreferences>(error.value)) {
    return cmd_ctx::cmd_error_internal("服务端返空 preferences");
  }
  return cmd_ctx::cmd_error_internal(error.text());
}

}  // namespace sorvane::user

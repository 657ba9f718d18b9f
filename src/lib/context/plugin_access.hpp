#pragma once
// The one check the shell stand-in makes before it runs a built-in command.
//
// Every page invocation whose command name begins with "plugin:" goes
// through check_plugin_command first; names without that prefix are the
// program's own commands and go to the router unchecked (the router stays
// permissive: the bridge's window label is the caller's word anyway).
//
//   if (context::is_plugin_command(invocation.command)) {
//     auto allowed = context::check_plugin_command(app_context, invocation.command, invocation.window);
//     if (!allowed) {
//       invocation.reply.reject(json::Value(allowed.error()));  // "Command <key> not allowed by ACL"
//       return;
//     }
//     // run the stand-in's own command, or answer "Command <key> not found"
//   }
//
// `app_context` is the record create_application_context() returned at
// start-up; the check only reads it and may run on any thread.

#include "lib/context/context.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace sorvane::context {

inline bool is_plugin_command(std::string_view name) noexcept { return name.starts_with("plugin:"); }

// Decides a call of `key` by a page of the window labelled `window`. The
// bridge's pages are the application's own, and each window's web view
// carries the window's label. Refused: the text "Command <key> not allowed
// by ACL".
std::expected<void, std::string> check_plugin_command(const ApplicationContext& app_context, std::string_view key,
                                                      std::string_view window);

}  // namespace sorvane::context

#pragma once
// What the shell takes from the application context: the program's identity,
// the windows it creates by itself, the plug-ins' settings and the decision
// on the shell's own built-in commands (keys "plugin:<facility>|<command>").
// The program's own commands never pass through that decision.

#include "kernel/json/value.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::platform {

struct WindowConfig {
  std::string label;
  bool visible = false;  // when the shell creates it
};

class AppContext {
 public:
  virtual ~AppContext() = default;

  virtual std::string_view identifier() const = 0;
  virtual std::string_view product_name() const = 0;
  virtual std::string_view version() const = 0;
  virtual std::span<const WindowConfig> windows() const = 0;
  // A plug-in's settings by its name; nullptr when it has none.
  virtual const json::Value* plugin_settings(std::string_view plugin) const = 0;
  // Whether a page of window `window` may invoke the built-in command `key`.
  virtual bool allows(std::string_view key, std::string_view window) const = 0;
};

// The shell's refusal of a built-in command the context does not allow.
std::string acl_refusal_text(std::string_view key);

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. A build that throws writes one line to standard error and ends the
// process with code 101, as does a thread that cannot be made.
std::unique_ptr<AppContext> build_context_on_thread(const std::function<std::unique_ptr<AppContext>()>& build);

inline constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

}  // namespace sorvane::platform

#pragma once
// Which of the shell's built-in commands (keys "plugin:<facility>|<command>")
// the pages of each window may invoke. Made once at start-up, then only read,
// from any thread, without a lock.

#include "kernel/glob/glob.hpp"
#include "kernel/json/value.hpp"
#include "lib/context/perfect_hash.hpp"

#include <bit>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::context {

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers, in order
  bool operator==(const PermissionSet&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<std::string> description;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
  bool operator==(const Permission&) const = default;
};

// One facility's permission definitions.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<json::Value> global_scope_schema;
  bool operator==(const PermissionManifest&) const = default;
};

// Who may call a command: the application's own pages (no remote URL
// pattern) or remote pages whose URL matches, in windows or web views whose
// label matches one of the patterns.
struct CommandGrant {
  std::optional<glob::Pattern> remote_url;
  std::vector<glob::Pattern> windows;
  std::vector<glob::Pattern> webviews;
  std::optional<std::uint64_t> scope;
  bool operator==(const CommandGrant&) const = default;
};

// Command key to its grants, ordered by key bytes.
using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// One call of a built-in command by a page.
struct CommandCall {
  std::string_view key;
  std::optional<std::string_view> remote_url;  // absent: one of the application's own pages
  std::string_view window;                     // the label of the page's window
  std::string_view webview;                    // the label of its web view
};

// The grants under the called key that match the call.
class MatchedGrants {
 public:
  MatchedGrants(std::span<const CommandGrant> grants, std::uint64_t mask) noexcept : grants_(grants), mask_(mask) {}
  std::size_t count() const noexcept { return static_cast<std::size_t>(std::popcount(mask_)); }
  bool matched(std::size_t i) const noexcept { return i < grants_.size() && ((mask_ >> i) & 1) != 0; }
  std::span<const CommandGrant> candidates() const noexcept { return grants_; }

 private:
  std::span<const CommandGrant> grants_;
  std::uint64_t mask_;
};

class CommandAuthority {
 public:
  // A key may hold at most this many grants.
  static constexpr std::size_t kMaxGrantsPerKey = 64;

  CommandAuthority() = default;
  // Fails when a key holds no grant or more than kMaxGrantsPerKey.
  static std::expected<CommandAuthority, std::string> make(std::map<std::string, PermissionManifest> manifests,
                                                          CommandTable granted, CommandTable denied,
                                                          bool app_commands_governed);

  CommandAuthority(CommandAuthority&&) noexcept = default;
  CommandAuthority& operator=(CommandAuthority&&) noexcept = default;
  // The index points into the tables' nodes, which a copy would not share.
  CommandAuthority(const CommandAuthority&) = delete;
  CommandAuthority& operator=(const CommandAuthority&) = delete;

  // A key in the denied table is refused; so is a key not in the granted
  // table, and one none of whose grants matches the call. The refusal is
  // the text "Command <key> not allowed by ACL".
  std::expected<MatchedGrants, std::string> resolve(const CommandCall& call) const;

  static std::string refusal_text(std::string_view key);

  const std::map<std::string, PermissionManifest>& manifests() const noexcept { return manifests_; }
  const CommandTable& granted() const noexcept { return granted_; }
  const CommandTable& denied() const noexcept { return denied_; }
  // Whether the program's own commands (names without "plugin:") are
  // governed by the tables. Off here: they go straight to the router.
  bool app_commands_governed() const noexcept { return app_commands_governed_; }

  bool operator==(const CommandAuthority& other) const {
    return manifests_ == other.manifests_ && granted_ == other.granted_ && denied_ == other.denied_ &&
           app_commands_governed_ == other.app_commands_governed_;
  }

 private:
  struct Slot {
    std::string_view key;
    const std::vector<CommandGrant>* granted = nullptr;
    bool denied = false;
  };

  std::map<std::string, PermissionManifest> manifests_;
  CommandTable granted_;
  CommandTable denied_;
  bool app_commands_governed_ = false;
  // Both tables' keys in one perfect-hash index: a check is one probe.
  PerfectHashLayout layout_;
  std::vector<Slot> slots_;
};

}  // namespace sorvane::context

#pragma once
// Removal of one account's local folder, through file descriptors only: no
// path is resolved twice and no link is ever followed, so a folder swapped
// for a link (or a link placed inside) cannot redirect the removal to what
// it points at. Iterative, so any depth of nesting is fine.
//
// Blocking; run it on the blocking pool.

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvane::auth {

inline constexpr std::string_view kUsersNotPlainText = "users directory is not a plain directory";
inline constexpr std::string_view kAccountNotPlainText = "account directory is not a plain directory";
inline constexpr std::string_view kMovedText = "a directory moved while it was being removed";

struct RemovalError {
  std::error_code code;  // the system's; empty for the texts above
  std::string text;

  std::string display() const;
};

// For tests: called with each subfolder's name once it is open, before
// anything in it is removed; an error it returns stops the removal there,
// as a failure to open that folder would.
using RemovalProbe = std::function<std::error_code(std::string_view name)>;

// `account` is `users_parent`/"users"/<name>. A missing "users" folder or
// account folder is success; either one that is not a plain directory (a
// link included) is an error and nothing is removed. Everything in the
// account folder goes, links as links, then the folder itself; "users"
// stays. A stop request ends the removal between two entries
// (operation_canceled); what was removed stays removed, and a rerun
// removes the rest.
std::expected<void, RemovalError> remove_account_dir(const std::filesystem::path& account,
                                                     std::stop_token stop = {}, const RemovalProbe& probe = nullptr);

}  // namespace sorvane::auth

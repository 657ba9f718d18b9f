#pragma once
// Texts as rule matching compares them: window titles, display names and
// the values of title and name rules, and the placeholder key under which an
// application imported without a known program file is recorded.

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::text {

// Unicode white space trimmed, then NFKC, then the full lower-case mapping
// of every character. Bytes that are not UTF-8 read as U+FFFD.
std::string normalize_match_text(std::string_view s);

// Every character replaced by its full Unicode lower-case mapping.
std::string full_lowercase(std::string_view s);

// The slug of a display name: letters, digits and "." lower-cased (fully),
// each run of anything else one "-" (never leading), at most 128 units,
// trailing "-" dropped; "unknown" when nothing is left.
std::string app_name_slug(std::string_view name);

// "migrated|" and the slug of the trimmed name, trimmed and ASCII
// lower-cased; none for a blank name, or when it equals `app_key` (already
// trimmed and ASCII lower-cased).
std::optional<std::string> normalize_app_name_key(std::string_view app_key, std::optional<std::string_view> name);

}  // namespace sorvane::text

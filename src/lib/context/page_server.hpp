#pragma once
// How the shell answers a request of the application's own origin from the
// embedded pages: a path that is not a file falls back to a page, and every
// HTML page carries the content security policy with the pages' script and
// style hashes.

#include "lib/context/page_assets.hpp"
#include "lib/context/settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::context {

struct ServedPage {
  std::string path;  // the key that answered
  std::string body;
  std::string_view content_type;
  std::optional<std::string> content_security_policy;  // ".html" only
};

// Tries the path as a key (an empty path is "/index.html"), then with
// ".html" appended, then with "/index.html" appended, then "/index.html"
// itself. Nothing when even that one is missing or damaged.
std::optional<ServedPage> serve_page(const PageAssetProvider& assets, const SecuritySettings& security,
                                     std::string_view request_path);

// The policy of one page: the configured directives, with the script hashes
// added to "script-src" and the style hashes to "style-src" (each created
// with "'self'" when missing) unless the directive is fixed. Nothing when no
// policy is configured.
std::optional<std::string> compose_page_policy(const SecuritySettings& security, const CspHashes& hashes);

// The media type the shell sends for a key, by its extension.
std::string_view content_type_of(std::string_view path);

}  // namespace sorvane::context

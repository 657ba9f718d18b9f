#include "lib/context/page_server.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace sorvane::context {

namespace {

using Directive = std::pair<std::string, std::vector<std::string>>;

// "name source source; name source" into its directives, in order.
std::vector<Directive> parse_policy_text(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    std::size_t semi = text.find(';');
    std::string_view part = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    Directive d;
    while (!part.empty()) {
      std::size_t start = part.find_first_not_of(" \t\n\r\f");
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      std::size_t end = part.find_first_of(" \t\n\r\f");
      std::string token(part.substr(0, end));
      part = end == std::string_view::npos ? std::string_view{} : part.substr(end);
      if (d.first.empty()) {
        d.first = std::move(token);
      } else {
        d.second.push_back(std::move(token));
      }
    }
    if (!d.first.empty()) out.push_back(std::move(d));
  }
  return out;
}

bool is_fixed(const SecuritySettings& security, std::string_view directive) {
  if (const bool* all = std::get_if<bool>(&security.fixed_policy_directives)) return *all;
  const auto& names = std::get<std::vector<std::string>>(security.fixed_policy_directives);
  return std::ranges::find(names, directive) != names.end();
}

void add_hash(std::vector<Directive>& policy, const SecuritySettings& security, const CspSourceHash& hash) {
  const std::string_view name = hash.kind == CspHashKind::script ? "script-src" : "style-src";
  if (is_fixed(security, name)) return;
  auto it = std::ranges::find(policy, name, &Directive::first);
  if (it == policy.end()) it = policy.insert(policy.end(), Directive{std::string(name), {}});
  if (std::ranges::find(it->second, "'self'") == it->second.end()) it->second.insert(it->second.begin(), "'self'");
  it->second.emplace_back(hash.source);
}

}  // namespace

std::optional<std::string> compose_page_policy(const SecuritySettings& security, const CspHashes& hashes) {
  if (!security.content_security_policy) return std::nullopt;
  std::vector<Directive> policy;
  if (const auto* text = std::get_if<std::string>(&*security.content_security_policy)) {
    policy = parse_policy_text(*text);
  } else {
    for (const auto& [name, sources] : std::get<1>(*security.content_security_policy)) policy.emplace_back(name, sources);
  }
  for (const CspSourceHash& hash : hashes.shared) add_hash(policy, security, hash);
  for (const CspSourceHash& hash : hashes.own) add_hash(policy, security, hash);
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::string_view content_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".otf", "font/otf"},
      {".wav", "audio/wav"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedPage> serve_page(const PageAssetProvider& assets, const SecuritySettings& security,
                                     std::string_view request_path) {
  std::string key = request_path.empty() ? "/index.html" : std::string(request_path);
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    auto body = assets.get_asset(candidate);
    if (!body) continue;
    ServedPage page{candidate, std::move(*body), content_type_of(candidate), std::nullopt};
    if (candidate.ends_with(".html")) {
      page.content_security_policy = compose_page_policy(security, assets.csp_hashes_for(candidate));
    }
    return page;
  }
  return std::nullopt;
}

}  // namespace sorvane::context

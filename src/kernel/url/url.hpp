#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::url {

// An absolute URL, parsed and normalised the way web browsers do (lower-case
// scheme and host, default port dropped, dot segments removed, characters
// percent-encoded where they must be).
class Url {
 public:
  // The URL, or the parser's reason: "relative URL without a base",
  // "empty host", "invalid port number", "invalid IPv4 address",
  // "invalid IPv6 address", "invalid domain character",
  // "invalid international domain name".
  static std::expected<Url, std::string> parse(std::string_view text);

  const std::string& text() const { return href_; }
  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  bool has_host() const { return has_host_; }
  const std::string& host() const { return host_; }  // IPv6 in brackets
  std::optional<std::uint16_t> port() const { return port_; }  // only when not the scheme's default
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  std::string href_;
  std::string scheme_;
  std::string host_;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace sorvane::url

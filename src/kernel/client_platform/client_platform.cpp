#include "kernel/client_platform/client_platform.hpp"

#include <string_view>

#include "kernel/text/trim.hpp"

namespace sorvane::client_platform {
namespace {

std::optional<std::uint32_t> parse_build(std::string_view s) {
  s = text::trim_unicode(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> read_revision(const std::optional<StoredValue>& value) {
  if (!value || value->data.size() != 4) return std::nullopt;
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(value->data[i])); };
  if (value->type == ValueType::dword) return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  if (value->type == ValueType::dword_big_endian) return b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24;
  return std::nullopt;
}

}  // namespace

std::optional<OsVersionKey> read_os_version_key() { return std::nullopt; }

std::string describe_os(const std::optional<OsVersionKey>& key) {
  if (!key) return "Windows";
  std::string_view build_text;
  const auto& build_value = key->current_build;
  if (build_value && (build_value->type == ValueType::text || build_value->type == ValueType::expandable_text)) {
    build_text = build_value->data;
  }
  auto revision = read_revision(key->update_revision);
  auto build = parse_build(build_text);
  if (!build) return "Windows";
  std::string out = *build >= 22000 ? "Windows 11 " : "Windows 10 ";
  out += std::to_string(*build);
  if (revision) {
    out += '.';
    out += std::to_string(*revision);
  }
  return out;
}

ClientPlatformInfo client_platform_info(const OsVersionSource& source) {
  std::optional<OsVersionKey> key = source ? source() : std::nullopt;
  return {std::string(kClientVersion), describe_os(key)};
}

}  // namespace sorvane::client_platform

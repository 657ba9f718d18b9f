#include "platform/focus/version_info.hpp"

#include <vector>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::platform::focus {

namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One block of the resource tree, offsets relative to the whole buffer.
struct Block {
  std::size_t start = 0;
  std::size_t end = 0;  // start + wLength
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  std::size_t key_start = 0;
  std::size_t key_units = 0;  // without the terminating 0
  std::size_t value_start = 0;
  std::size_t children_start = 0;
};

std::optional<Block> read_block(std::span<const std::uint8_t> b, std::size_t start, std::size_t limit) {
  if (limit < start || limit - start < 6) return std::nullopt;
  Block blk;
  blk.start = start;
  const std::uint16_t length = u16_at(b, start);
  if (length < 6 || length > limit - start) return std::nullopt;
  blk.end = start + length;
  blk.value_length = u16_at(b, start + 2);
  blk.type = u16_at(b, start + 4);
  blk.key_start = start + 6;
  std::size_t at = blk.key_start;
  for (;; at += 2) {
    if (at + 2 > blk.end) return std::nullopt;
    if (u16_at(b, at) == 0) break;
  }
  blk.key_units = (at - blk.key_start) / 2;
  blk.value_start = std::min(start + align4(at + 2 - start), blk.end);
  const std::size_t value_bytes = blk.type == 1 ? std::size_t{blk.value_length} * 2 : blk.value_length;
  const std::size_t value_end = std::min(blk.value_start + value_bytes, blk.end);
  blk.children_start = std::min(start + align4(value_end - start), blk.end);
  return blk;
}

std::vector<Block> children(std::span<const std::uint8_t> b, const Block& parent) {
  std::vector<Block> out;
  std::size_t at = parent.children_start;
  while (auto child = read_block(b, at, parent.end)) {
    out.push_back(*child);
    at = child->start + align4(child->end - child->start);
  }
  return out;
}

// Keys compare only when every unit has a high byte of 0.
bool key_is(std::span<const std::uint8_t> b, const Block& blk, std::string_view key, bool ignore_case) {
  if (blk.key_units != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::uint16_t u = u16_at(b, blk.key_start + 2 * i);
    if (u > 0xFF) return false;
    const char c = static_cast<char>(u);
    if (ignore_case ? text::ascii_lower(c) != text::ascii_lower(key[i]) : c != key[i]) return false;
  }
  return true;
}

std::optional<Block> first_child(std::span<const std::uint8_t> b, const Block& parent, std::string_view key,
                                 bool ignore_case = false) {
  for (const Block& c : children(b, parent)) {
    if (key_is(b, c, key, ignore_case)) return c;
  }
  return std::nullopt;
}

std::string utf16_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = u16_at(bytes, 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint16_t lo = u16_at(bytes, 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    text::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string hex4(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 12], kDigits[(v >> 8) & 15], kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

std::string file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::optional<std::string> query_version_string(std::span<const std::uint8_t> b, std::string_view key) {
  auto root = read_block(b, 0, b.size());
  if (!root || !key_is(b, *root, "VS_VERSION_INFO", false)) return std::nullopt;
  auto var_info = first_child(b, *root, "VarFileInfo");
  if (!var_info) return std::nullopt;
  auto translation = first_child(b, *var_info, "Translation");
  if (!translation || translation->end - translation->value_start < 4 || translation->value_length < 4) {
    return std::nullopt;
  }
  const std::uint16_t language = u16_at(b, translation->value_start);
  const std::uint16_t code_page = u16_at(b, translation->value_start + 2);
  auto string_info = first_child(b, *root, "StringFileInfo");
  if (!string_info) return std::nullopt;
  auto table = first_child(b, *string_info, hex4(language) + hex4(code_page), true);
  if (!table) return std::nullopt;
  auto entry = first_child(b, *table, key);
  if (!entry) return std::nullopt;
  const std::size_t value_bytes = entry->type == 1 ? std::size_t{entry->value_length} * 2 : entry->value_length;
  const std::size_t value_end = std::min(entry->value_start + value_bytes, entry->end);
  std::string value = utf16_to_utf8(b.subspan(entry->value_start, value_end - entry->value_start));
  while (!value.empty() && value.back() == '\0') value.pop_back();
  std::string trimmed(text::trim_unicode(value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

ExecutableNames display_name_from_version_info(std::optional<std::span<const std::uint8_t>> resource,
                                               std::string_view path) {
  const std::string file = file_name_of(path);
  ExecutableNames out{text::ascii_lowercase(file), {}};
  if (resource) {
    auto company = query_version_string(*resource, "CompanyName");
    auto original = query_version_string(*resource, "OriginalFilename");
    if (company && original) {
      out.identity_key = text::ascii_lowercase(*company) + "|" + text::ascii_lowercase(*original);
    }
    if (auto d = query_version_string(*resource, "FileDescription")) {
      out.display_name = std::move(*d);
    } else if (auto p = query_version_string(*resource, "ProductName")) {
      out.display_name = std::move(*p);
    }
  }
  if (out.display_name.empty()) {
    out.identity_key = text::ascii_lowercase(file);
    std::string_view name = file;
    while (name.ends_with(".exe")) name.remove_suffix(4);
    while (name.ends_with(".EXE")) name.remove_suffix(4);
    out.display_name = std::string(name);
  }
  return out;
}

}  // namespace sorvane::platform::focus

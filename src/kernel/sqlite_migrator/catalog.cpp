#include "kernel/sqlite_migrator/catalog.hpp"
#include "kernel/text/hex.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <string>


#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::migrator {
namespace {

// One character at `pos`: its length and whether it is white space. A byte
// that does not start well-formed UTF-8 counts as one non-space character.
struct Char {
  std::size_t length;
  bool space;
};

Char char_at(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
  const auto* end = reinterpret_cast<const std::uint8_t*>(s.data()) + s.size();
  std::uint32_t cp = 0;
  std::size_t n = text::decode_utf8(p, end, cp);
  if (n == 0) return {1, false};
  return {n, text::is_unicode_space(cp)};
}

// Lines at "\n", without a "\r" before it; a last line without "\n" counts,
// an empty one after a final "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_comment_line(std::string_view line) { return text::trim_unicode_start(line).starts_with("--"); }

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    Char c = char_at(s, pos);
    if (c.space) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += c.length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// The first `n` characters (not bytes).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) pos += char_at(s, pos).length;
  return s.substr(0, pos);
}

bool starts_with_words(const std::vector<std::string_view>& words, std::initializer_list<std::string_view> prefix) {
  if (words.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::string_view word : prefix) {
    if (words[i++] != word) return false;
  }
  return true;
}

bool is_idempotent_create(std::string_view normalized) {
  std::string upper = text::ascii_uppercase(std::string(normalized));
  auto words = split_words(upper);
  return starts_with_words(words, {"CREATE", "TABLE", "IF", "NOT", "EXISTS"}) ||
         starts_with_words(words, {"CREATE", "INDEX", "IF", "NOT", "EXISTS"}) ||
         starts_with_words(words, {"CREATE", "UNIQUE", "INDEX", "IF", "NOT", "EXISTS"});
}

std::string describe(const MigrationCatalogEntry& entry) {
  return std::to_string(entry.version) + " (" + std::string(entry.name) + ")";
}

}  // namespace

bool is_blank(std::string_view text) { return text::trim_unicode_start(text).empty(); }

std::vector<std::string> split_sql_statements(std::string_view sql) {
  std::vector<std::string> statements;
  std::string buffer;
  for (std::string_view raw : split_lines(sql)) {
    std::string_view line = text::trim_unicode_end(raw);
    buffer.append(line);
    buffer.push_back('\n');
    if (is_comment_line(line)) continue;
    if (line.ends_with(';')) {
      statements.push_back(std::move(buffer));
      buffer.clear();
    }
  }
  if (!is_blank(buffer)) statements.push_back(std::move(buffer));
  return statements;
}

std::string normalize_sql_statement(std::string_view statement) {
  std::string out;
  for (std::string_view raw : split_lines(statement)) {
    std::string_view line = text::trim_unicode(raw);
    if (line.empty() || line.starts_with("--")) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(line);
  }
  return out;
}

std::string migration_checksum(std::string_view sql) {
  std::string text;
  text.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') continue;
    text.push_back(sql[i]);
  }
  return text::sha256_hex(text);
}

std::expected<void, std::string> validate_migration_catalog(std::span<const MigrationCatalogEntry> catalog) {
  using Fail = std::unexpected<std::string>;
  if (catalog.empty()) return Fail("migration catalog is empty");
  bool seen_regular = false;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const MigrationCatalogEntry& entry = catalog[i];
    const std::string version = std::to_string(entry.version);
    if (entry.version < 1) return Fail("migration version must be positive, got " + version);
    if (is_blank(entry.name)) return Fail("migration " + version + " has an empty name");
    if (is_blank(entry.sql)) return Fail("migration " + describe(entry) + " has empty SQL");
    if (i > 0 && catalog[i - 1].version >= entry.version) {
      return Fail("migration catalog must be strictly increasing; " + version + " follows " +
                  std::to_string(catalog[i - 1].version));
    }
    if (!entry.pre_ledger) {
      seen_regular = true;
      continue;
    }
    if (seen_regular) return Fail("pre_ledger migration " + describe(entry) + " follows a regular migration");
    for (const std::string& statement : split_sql_statements(entry.sql)) {
      std::string normalized = normalize_sql_statement(statement);
      if (normalized.empty() || is_idempotent_create(normalized)) continue;
      return Fail("pre_ledger migration " + describe(entry) + " has a non-idempotent statement: " +
                  std::string(first_chars(normalized, 80)));
    }
  }
  return {};
}

}  // namespace sorvane::migrator

#include "kernel/text/match_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::text {

namespace {

constexpr std::size_t kSlugUnits = 128;

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string normalize_match_text(std::string_view s) {
  const std::string_view trimmed = trim_unicode(s);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfkc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
  }
  std::string composed;
  text.toUTF8String(composed);
  return full_lowercase(composed);
}

std::string full_lowercase(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string app_name_slug(std::string_view name) {
  std::string out;
  std::size_t units = 0;
  bool after_dash = false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto* end = p + name.size();
  while (p < end && units < kSlugUnits) {
    std::uint32_t cp = 0xFFFD;
    std::size_t n = decode_utf8(p, end, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    p += n;
    const auto c = static_cast<UChar32>(cp);
    if (c == '.' || is_alphanumeric(c)) {
      icu::UnicodeString one(c);
      one.toLower(icu::Locale::getRoot());
      one.toUTF8String(out);
      after_dash = false;
      ++units;
    } else if (!out.empty() && !after_dash) {
      out.push_back('-');
      after_dash = true;
      ++units;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) out = "unknown";
  return out;
}

std::optional<std::string> normalize_app_name_key(std::string_view app_key, std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*name);
  if (trimmed.empty()) return std::nullopt;
  std::string key = ascii_lowercase(std::string(trim_unicode("migrated|" + app_name_slug(trimmed))));
  if (key == app_key) return std::nullopt;
  return key;
}

}  // namespace sorvane::text

#include "kernel/text/base64.hpp"
#include "kernel/transport/error_details.hpp"

#include <array>
#include <limits>
#include <span>

#include "kernel/ids/uuid.hpp"
#include "kernel/json/text.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/transport/connect_error.hpp"

namespace sorvane::transport {

namespace {


std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Exactly the 36-character lower-case hyphenated form, not all zeros.
bool is_canonical_uuid(std::string_view s) {
  auto id = ids::Uuid::parse(s);
  return id && !id->is_nil() && id->to_string() == s;
}

bool acceptable(const v1::UpgradeRequired& u) {
  return u.client_family == 1 && u.channel == 1 && is_canonical_version(u.min_version) &&
         is_canonical_version(u.target_version) && is_canonical_uuid(u.target_release_id);
}

// Decodes one code point of valid UTF-8 (the proto decoder has checked it).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::optional<std::string> clean_user_message(std::string_view text) {
  // Kept characters with their byte ranges, so that trimming works on
  // characters too.
  std::string kept;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < 200) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (is_control(c) && c != U'\n') continue;
    kept.append(text.substr(start, i - start));
    ++count;
  }
  const std::string_view trimmed = text::trim_unicode(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> decode_base64_unpadded(std::string_view text) {
  return text::decode_base64_unpadded(text, text::Base64Alphabet::standard);
}

bool is_canonical_version(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

std::optional<v1::UpgradeRequired> find_upgrade_required(const json::Value* details) {
  if (!details || !details->is_array()) return std::nullopt;
  for (const json::Value& element : details->as_array()) {
    auto detail = json::from_value<ConnectErrorDetail>(element);
    if (!detail || detail->type != kUpgradeRequiredType) continue;
    auto bytes = decode_base64_unpadded(detail->value);
    if (!bytes) continue;
    auto message = proto::decode<v1::UpgradeRequired>(bytes_of(*bytes));
    if (!message || !acceptable(*message)) continue;
    return std::move(*message);
  }
  return std::nullopt;
}

std::optional<AccountSuspension> parse_account_suspended_detail(const json::Value& element) {
  auto detail = json::from_value<ConnectErrorDetail>(element);
  if (!detail || detail->type != kAccountSuspendedType) return std::nullopt;
  auto bytes = decode_base64_unpadded(detail->value);
  if (!bytes) return std::nullopt;
  auto message = proto::decode<v1::AccountSuspended>(bytes_of(*bytes));
  if (!message) return std::nullopt;
  return account_suspension_view(*message);
}

AccountSuspension account_suspension_view(const v1::AccountSuspended& detail) {
  AccountSuspension out;
  if (detail.ends_at) {
    std::int64_t ms = 0;
    const std::int64_t frac = static_cast<std::int64_t>(detail.ends_at->nanos) / 1'000'000;
    if (!__builtin_mul_overflow(detail.ends_at->seconds, std::int64_t{1000}, &ms) &&
        !__builtin_add_overflow(ms, frac, &ms) && ms > 0) {
      out.ends_at_ms = ms;
    }
  }
  out.user_message = clean_user_message(detail.user_message);
  return out;
}

void write_account_suspension_json(const AccountSuspension& s, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("ends_at_ms");
  if (s.ends_at_ms) {
    w.number(*s.ends_at_ms);
  } else {
    w.null();
  }
  w.key("user_message");
  if (s.user_message) {
    w.string(*s.user_message);
  } else {
    w.null();
  }
  w.end_object();
}

std::string resolve_rpc_error_message(const std::optional<std::string>& reason, std::string_view body,
                                      std::string_view server_message) {
  if (!reason || *reason != kAccountSuspendedReason) return std::string(server_message);
  AccountSuspension suspension;
  if (auto value = json::parse(body)) {
    const json::Value* details = value->is_object() ? value->find("details") : nullptr;
    if (details && details->is_array()) {
      for (const json::Value& element : details->as_array()) {
        if (auto s = parse_account_suspended_detail(element)) {
          suspension = std::move(*s);
          break;
        }
      }
    }
  }
  std::string out;
  out.reserve(128);
  write_account_suspension_json(suspension, out);
  return out;
}

std::optional<AccountSuspension> read_account_suspension(const std::optional<std::string>& reason,
                                                         std::string_view message) {
  if (!reason || *reason != kAccountSuspendedReason) return std::nullopt;
  auto read = json::decode<AccountSuspension>(message);
  if (!read) return AccountSuspension{};
  return std::move(*read);
}

}  // namespace sorvane::transport

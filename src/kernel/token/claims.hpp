#pragma once
// The few claims the client reads from its JSON Web Tokens. Signatures are
// never checked: the service does that; the client only needs the times and
// the subject.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::token {

// Base64url without padding, lenient at the end: leftover bits (and a lone
// last character) are dropped unchecked. "=" and any byte outside the
// alphabet fail.
std::optional<std::string> base64url_decode(std::string_view text);

// The "exp" / "iat" claim: an integer that fits a signed 64-bit value. A
// missing claim, a string, a fraction or exponent, or anything malformed
// gives none.
std::optional<std::int64_t> token_expiry(std::string_view token);
std::optional<std::int64_t> token_issued_at(std::string_view token);

// The "sub" claim when it is a string. Stricter decoding than the time
// claims: non-zero leftover bits and a lone last character fail.
std::optional<std::string> token_subject(std::string_view token);

}  // namespace sorvane::token

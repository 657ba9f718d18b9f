#pragma once
// The URLs of the service's event streams. The streams take the access token
// and the resume point in the query, as the service expects; every path
// segment and query value is percent-encoded here, so that no character of
// a token or an id can end a parameter or start another.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvane::sse {

struct QueryParam {
  std::string_view name;
  std::string_view value;
};

// `base` (trailing slashes dropped), then "/" and each segment, then "?" and
// the parameters joined by "&". Everything but letters, digits and "-._~"
// is written as %XX.
std::string stream_url(std::string_view base, std::initializer_list<std::string_view> segments,
                       std::initializer_list<QueryParam> query);

// "/sse/user/me?token=..&last_event_id=.."
std::string user_stream_url(std::string_view base, std::string_view token, std::uint64_t last_event_id);

// "/sse/room/<room>?token=..&last_event_id=..&conn=.."
std::string room_stream_url(std::string_view base, std::string_view room_id, std::string_view token,
                            std::uint64_t last_event_id, std::string_view conn);

}  // namespace sorvane::sse

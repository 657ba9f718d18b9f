#pragma once
// The plaintext of one spool frame and its parts, as JSON. These forms are
// read back by later runs, so keys and value forms stay as they are: the
// writer writes every key (absent values as null); the reader takes keys in
// any order, skips unknown ones and refuses repeated ones.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kernel/ids/uuid.hpp"
#include "kernel/ids/uuid_json.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus {

// Probe of a frame: which record version it holds.
struct SpoolVersion {
  std::uint32_t v = 0;
};
constexpr auto json_form(json::Tag<SpoolVersion>) {
  return json::record<SpoolVersion>("struct Version", json::field<&SpoolVersion::v>("v"));
}

// A window title sealed with the account's data key: Base64 ciphertext and
// nonce (not decoded here) and the key version.
struct StoredTitle {
  std::string c;
  std::string n;
  std::int32_t k = 0;
  bool operator==(const StoredTitle&) const = default;
};
constexpr auto json_form(json::Tag<StoredTitle>) {
  return json::record<StoredTitle>("struct StoredTitle", json::field<&StoredTitle::c>("c"),
                                   json::field<&StoredTitle::n>("n"), json::field<&StoredTitle::k>("k"));
}

// How the segment's application was named when the segment closed.
struct StoredName {
  std::string bundle;
  std::string display;
  bool provisional = false;
  bool focus = false;
  std::optional<bool> documents;
  std::optional<bool> titles;
  std::optional<std::string> path;
  bool operator==(const StoredName&) const = default;
};
constexpr auto json_form(json::Tag<StoredName>) {
  using T = StoredName;
  return json::record<T>("struct StoredName", json::field<&T::bundle>("bundle"), json::field<&T::display>("display"),
                         json::field<&T::provisional>("provisional"), json::field<&T::focus>("focus"),
                         json::field<&T::documents>("documents"), json::field<&T::titles>("titles"),
                         json::field<&T::path>("path"));
}

// [whole seconds since 1970, nanoseconds past them]; replay checks the range
// of the nanoseconds.
using SpoolTime = std::pair<std::uint64_t, std::uint32_t>;

// One closed segment.
struct SpoolRecord {
  std::uint32_t v = 1;
  ids::Uuid id;
  SpoolTime start;
  SpoolTime end;
  StoredTitle title;
  std::optional<std::int64_t> reward;
  std::optional<ids::Uuid> room;
  bool room_auth = false;
  std::optional<StoredName> name;
  std::optional<std::string> exe;
  bool operator==(const SpoolRecord&) const = default;
};
constexpr auto json_form(json::Tag<SpoolRecord>) {
  using T = SpoolRecord;
  return json::record<T>("struct Record", json::field<&T::v>("v"), json::field<&T::id>("id"),
                         json::field<&T::start>("start"), json::field<&T::end>("end"),
                         json::field<&T::title>("title"), json::field<&T::reward>("reward"),
                         json::field<&T::room>("room"), json::field<&T::room_auth>("room_auth", json::defaulted),
                         json::field<&T::name>("name"), json::field<&T::exe>("exe"));
}

}  // namespace sorvane::focus

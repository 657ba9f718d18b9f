// Arbitrary bytes into the text reader (both modes) and a few declared
// forms. Whatever reads must write and read back to the same thing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/json/codec.hpp"
#include "kernel/ids/uuid_json.hpp"
#include "kernel/transport/connect_error.hpp"
#include "kernel/url/url_json.hpp"
#include "kernel/version/version_json.hpp"

namespace sorvane::json::fuzz {

enum class Mode { a, b, other };
constexpr auto json_form(Tag<Mode>) {
  return unit_enum<Mode>("Mode", {{"a", Mode::a}, {"b", Mode::b}, {"other", Mode::other}}).with_catch_all(Mode::other);
}

struct Window {
  std::string timezone;
  std::uint8_t day_start_hour = 0;
};
constexpr auto json_form(Tag<Window>) {
  return record<Window>("Window", field<&Window::timezone>("timezone"),
                        field<&Window::day_start_hour>("day_start_hour", defaulted));
}

struct Amount {
  std::uint64_t amount_minor = 0;
};
constexpr auto json_form(Tag<Amount>) {
  return variant_record<Amount>("Reserve::Amount", field<&Amount::amount_minor>("amount_minor"));
}
struct Rate {
  std::uint32_t basis_points = 0;
  std::optional<std::int64_t> at;
};
constexpr auto json_form(Tag<Rate>) {
  return variant_record<Rate>("Reserve::Rate", field<&Rate::basis_points>("basis_points"), field<&Rate::at>("at"))
      .strict();
}
using Reserve = std::variant<Amount, Rate>;
constexpr auto json_form(Tag<Reserve>) { return internally_tagged<Reserve>("Reserve", "kind", {"amount", "rate"}); }

struct Item {
  std::string id;
  std::int64_t revision = 0;
  std::optional<std::string> hash;
  Mode mode = Mode::a;
  std::vector<std::int32_t> minutes;
  std::optional<Reserve> reserve;
  Tristate<std::string> note;
  std::map<std::string, double> weights;
  std::optional<ids::Uuid> owner;
  Value extra;
  bool flag = false;
  std::vector<std::pair<std::string, std::uint16_t>> pairs;
};
constexpr auto json_form(Tag<Item>) {
  using T = Item;
  return record<T>("Item", field<&T::id>("id"), field<&T::revision>("revision", alias("rev")),
                   field<&T::hash>("hash", defaulted), field<&T::mode>("mode", defaulted),
                   field<&T::minutes>("minutes", defaulted), field<&T::reserve>("reserve", defaulted),
                   field<&T::note>("note"), field<&T::weights>("weights", defaulted),
                   field<&T::owner>("owner", defaulted), field<&T::extra>("extra", defaulted),
                   field<&T::flag>("flag", defaulted), field<&T::pairs>("pairs", defaulted));
}

struct Day {
  std::string date;
  Window window;
  std::vector<Item> items;
};
constexpr auto json_form(Tag<Day>) {
  return record<Day>("Day", field<&Day::date>("date"), flatten<&Day::window>(),
                     field<&Day::items>("items", defaulted));
}

using Content = std::variant<std::string, std::vector<Item>>;
constexpr auto json_form(Tag<Content>) { return untagged<Content>("Content"); }

[[noreturn]] void fail() { std::abort(); }

// Whatever decodes encodes, and that text decodes to the same encoding.
template <class T>
void round_trip_text(std::string_view text) {
  auto r = decode<T>(text);
  if (!r) {
    if (r.error().line == 0) fail();  // text errors always carry a place
    return;
  }
  std::string once = encode(*r);
  auto again = decode<T>(once);
  if (!again || encode(*again) != once) fail();
}

template <class T>
void from_tree(const Value& v) {
  auto r = from_value<T>(v);
  if (!r) {
    if (r.error().line != 0) fail();
    return;
  }
  auto again = from_value<T>(to_value(*r));
  if (!again || encode(*again) != encode(*r)) fail();
}

}  // namespace sorvane::json::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane::json;
  using namespace sorvane::json::fuzz;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto tree = parse(text);
  if (tree) {
    auto back = parse(to_text(*tree));
    if (!back || *back != *tree) fail();
    auto pretty = parse(to_text(*tree, Style::pretty));
    if (!pretty || *pretty != *tree) fail();
    auto compacted = compact(text);
    if (!compacted) fail();
    auto reread = parse(*compacted);
    if (!reread || *reread != *tree) fail();
    Value copy = *tree;
    if (copy != *tree) fail();
    from_tree<Item>(*tree);
    from_tree<Day>(*tree);
    from_tree<Reserve>(*tree);
    from_tree<Content>(*tree);
    from_tree<Mode>(*tree);
    from_tree<sorvane::transport::ConnectErrorDetail>(*tree);
  } else if (tree.error().line == 0 || compact(text)) {
    fail();
  }

  round_trip_text<Item>(text);
  round_trip_text<Day>(text);
  round_trip_text<Reserve>(text);
  round_trip_text<std::optional<Reserve>>(text);
  round_trip_text<Content>(text);
  round_trip_text<sorvane::transport::ConnectErrorBody>(text);
  round_trip_text<std::map<std::string, sorvane::version::Version>>(text);

  auto url = sorvane::url::Url::parse(text);
  if (url) {
    auto again = sorvane::url::Url::parse(url->text());
    if (!again || again->text() != url->text()) fail();
  }
  auto uuid = sorvane::ids::Uuid::parse(text);
  if (uuid && sorvane::ids::Uuid::parse(uuid->to_string()) != uuid) fail();
  return 0;
}

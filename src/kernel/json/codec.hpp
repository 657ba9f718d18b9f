#pragma once

// Declared JSON forms of the program's own types.
//
// A type's form is a constexpr function `json_form(json::Tag<T>)` declared
// beside the type (found by argument-dependent lookup). It returns one of:
//   json::record<T>(name, json::field<&T::member>(key[, options])...)  [.strict()]
//   json::variant_record<T>("Enum::Variant", fields...)   a variant's own record
//   json::unit_enum<E>(name, {{"text", E::value}, ...})   [.with_catch_all(E::other)]
//   json::internally_tagged<std::variant<A, B>>(name, tag_key, {"a", "b"})
//   json::untagged<std::variant<A, B>>(name)
//   json::parsed_text<T>(expected, parse, format[, failure])   a JSON string that parses
// The generic reading and writing lives in codec.cpp; what a declaration
// instantiates is constexpr data and a few one-line accessors.
//
// Presence of a field: required by default; std::optional and json::Tristate
// members may be absent; json::defaulted lets the key be absent (the member
// keeps its initial value, so give defaults as default member initialisers)
// and lets the element be left off the end of the array form; json::required
// makes an optional member's key required (null still reads as none).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/json/error.hpp"
#include "kernel/json/text.hpp"
#include "kernel/json/value.hpp"

namespace sorvane::json {

template <class T>
struct Tag {};

// A field that tells an absent key, null and a value apart.
template <class T>
class Tristate {
 public:
  enum class State : std::uint8_t { absent, null, value };
  using value_type = T;

  Tristate() = default;
  Tristate(T value) : state_(State::value), value_(std::move(value)) {}
  static Tristate null() {
    Tristate t;
    t.state_ = State::null;
    return t;
  }

  State state() const noexcept { return state_; }
  bool is_absent() const noexcept { return state_ == State::absent; }
  bool is_null() const noexcept { return state_ == State::null; }
  bool has_value() const noexcept { return state_ == State::value; }
  const T& value() const { return *value_; }
  T& value() { return *value_; }

  void set_null() {
    state_ = State::null;
    value_.reset();
  }
  T& emplace() {
    state_ = State::value;
    return value_.emplace();
  }

  bool operator==(const Tristate&) const = default;

 private:
  State state_ = State::absent;
  std::optional<T> value_;
};

namespace detail {

class TextReader;

struct ReadCtx {
  Error& error;
  // Reading buffered content (an internally tagged variant, an untagged
  // value, a flattened record): element-count texts and unit values follow
  // the content rules.
  bool buffered = false;
  bool fail(std::string message);
};

struct KindOps;
using ReadFn = bool (*)(const KindOps&, ReadCtx&, const Value&, void*);
using ReadTextFn = bool (*)(const KindOps&, TextReader&, void*);
using WriteFn = void (*)(const KindOps&, Writer&, const void*);
using TestFn = bool (*)(const KindOps&, const void*);

enum : std::uint8_t {
  kind_tristate = 1,  // is_empty tells absent; absent is never written
};

struct KindOps {
  ReadFn read;
  ReadTextFn read_text;
  WriteFn write;
  TestFn is_empty;      // none, "", [], {}, 0, false
  const void* info;     // the kind's own description
  std::string_view expected;
  std::uint8_t traits = 0;
};

enum : std::uint16_t {
  field_required = 1,
  field_leave_off = 2,  // may be left off the end of the array form
  field_skip_empty = 4,
  field_flatten = 8,
  field_usize = 16,
};

struct FieldInfo {
  std::string_view key;
  std::string_view alias;
  const KindOps* kind = nullptr;
  void* (*at)(void*) = nullptr;
  const void* owner = nullptr;
  std::uint16_t flags = 0;
};

enum : std::uint8_t {
  record_strict = 1,
  record_variant = 2,  // named "struct variant Enum::Variant"
  record_flatten = 4,
};

struct RecordInfo {
  std::string_view name;
  const FieldInfo* fields;
  std::size_t count;
  const std::string_view* keys;  // own keys in declaration order, for messages
  std::size_t key_count;
  std::uint8_t flags;
};

struct EnumVariant {
  std::string_view text;
  std::int64_t value;
};

struct EnumInfo {
  std::string_view name;
  const EnumVariant* variants;
  const std::string_view* texts;
  std::size_t count;
  int catch_all;  // index of the variant that takes unknown texts, or -1
  std::uint8_t size;
  bool is_signed;
};

struct AltInfo {
  std::string_view text;
  const KindOps* kind;
};

struct VariantInfo {
  std::string_view name;
  std::string_view tag;  // empty for untagged
  const AltInfo* alts;
  const std::string_view* texts;
  std::size_t count;
  void* (*emplace)(void*, std::size_t);
  std::size_t (*index)(const void*);
  const void* (*get)(const void*);
};

struct ParsedInfo {
  std::string_view expected;
  bool (*parse)(std::string_view, void*, std::string&);
  void (*format)(const void*, std::string&);
  bool as_invalid_value;
};

struct OptionalInfo {
  const KindOps* inner;
  void* (*emplace)(void*);
  void (*reset)(void*);
  const void* (*get)(const void*);
};

struct SeqInfo {
  const KindOps* elem;
  void (*clear_reserve)(void*, std::size_t);
  void* (*push)(void*);
  std::size_t (*size)(const void*);
  const void* (*at)(const void*, std::size_t);
  std::size_t elem_size;
};

struct MapInfo {
  const KindOps* elem;
  void (*clear)(void*);
  void* (*slot)(void*, const std::string&);
  std::size_t (*size)(const void*);
  void (*each)(const void*, void (*)(void*, const std::string&, const void*), void*);
};

struct PairInfo {
  const KindOps* first;
  const KindOps* second;
  void* (*at)(void*, int);
};

// The generic machinery (codec.cpp).
bool record_read(const KindOps&, ReadCtx&, const Value&, void*);
bool record_read_text(const KindOps&, TextReader&, void*);
void record_write(const KindOps&, Writer&, const void*);
bool enum_read(const KindOps&, ReadCtx&, const Value&, void*);
bool enum_read_text(const KindOps&, TextReader&, void*);
void enum_write(const KindOps&, Writer&, const void*);
bool tagged_read(const KindOps&, ReadCtx&, const Value&, void*);
bool tagged_read_text(const KindOps&, TextReader&, void*);
void tagged_write(const KindOps&, Writer&, const void*);
bool untagged_read(const KindOps&, ReadCtx&, const Value&, void*);
bool untagged_read_text(const KindOps&, TextReader&, void*);
void untagged_write(const KindOps&, Writer&, const void*);
bool parsed_read(const KindOps&, ReadCtx&, const Value&, void*);
bool parsed_read_text(const KindOps&, TextReader&, void*);
void parsed_write(const KindOps&, Writer&, const void*);
bool optional_read(const KindOps&, ReadCtx&, const Value&, void*);
bool optional_read_text(const KindOps&, TextReader&, void*);
void optional_write(const KindOps&, Writer&, const void*);
bool optional_empty(const KindOps&, const void*);
bool seq_read(const KindOps&, ReadCtx&, const Value&, void*);
bool seq_read_text(const KindOps&, TextReader&, void*);
void seq_write(const KindOps&, Writer&, const void*);
bool seq_empty(const KindOps&, const void*);
bool map_read(const KindOps&, ReadCtx&, const Value&, void*);
bool map_read_text(const KindOps&, TextReader&, void*);
void map_write(const KindOps&, Writer&, const void*);
bool map_empty(const KindOps&, const void*);
bool pair_read(const KindOps&, ReadCtx&, const Value&, void*);
bool pair_read_text(const KindOps&, TextReader&, void*);
void pair_write(const KindOps&, Writer&, const void*);
bool never_empty(const KindOps&, const void*);

extern const KindOps bool_kind, string_kind, value_kind, f64_kind, f32_kind;
extern const KindOps i8_kind, i16_kind, i32_kind, i64_kind;
extern const KindOps u8_kind, u16_kind, u32_kind, u64_kind, usize_kind;
extern const KindOps optional_usize_kind;

bool read_value(const KindOps& kind, const Value& v, void* out, Error& error);
bool read_text(const KindOps& kind, std::string_view text, void* out, Error& error);
void write(const KindOps& kind, Writer& w, const void* in);

// Refuses a declaration at compile time: calling it in a constant expression
// is an error that names the problem.
void declaration_error(const char* why);

template <class T>
inline constexpr char type_id = 0;

template <class M>
struct member_traits;
template <class C, class X>
struct member_traits<X C::*> {
  using owner = C;
  using type = X;
};

template <auto M>
void* member_at(void* record) {
  using C = typename member_traits<decltype(M)>::owner;
  return &(static_cast<C*>(record)->*M);
}

template <class T>
concept has_form = requires { json_form(Tag<T>{}); };

template <class T>
inline constexpr auto form_of = json_form(Tag<T>{});

enum class FormType { record, unit_enum, variant, parsed };

template <class T>
constexpr bool is_record() {
  if constexpr (has_form<T>) {
    return std::remove_cvref_t<decltype(form_of<T>)>::form_type == FormType::record;
  } else {
    return false;
  }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_tristate : std::false_type {};
template <class T>
struct is_tristate<Tristate<T>> : std::true_type {};

template <class T>
constexpr const KindOps* kind_of();

template <class T>
struct OptionalKind {
  static void* emplace(void* p) { return &static_cast<std::optional<T>*>(p)->emplace(); }
  static void reset(void* p) { static_cast<std::optional<T>*>(p)->reset(); }
  static const void* get(const void* p) {
    const auto& o = *static_cast<const std::optional<T>*>(p);
    return o ? &*o : nullptr;
  }
  static constexpr OptionalInfo info{kind_of<T>(), &emplace, &reset, &get};
  static constexpr KindOps ops{&optional_read, &optional_read_text, &optional_write,
                               &optional_empty, &info, {}, 0};
};

template <class T>
struct TristateKind {
  static void* emplace(void* p) { return &static_cast<Tristate<T>*>(p)->emplace(); }
  static void reset(void* p) { static_cast<Tristate<T>*>(p)->set_null(); }
  static const void* get(const void* p) {
    const auto& t = *static_cast<const Tristate<T>*>(p);
    return t.has_value() ? &t.value() : nullptr;
  }
  static bool absent(const KindOps&, const void* p) {
    return static_cast<const Tristate<T>*>(p)->is_absent();
  }
  static constexpr OptionalInfo info{kind_of<T>(), &emplace, &reset, &get};
  static constexpr KindOps ops{&optional_read, &optional_read_text, &optional_write,
                               &absent, &info, {}, kind_tristate};
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class V>
struct SeqKind {
  using T = typename V::value_type;
  static void clear_reserve(void* p, std::size_t n) {
    auto& v = *static_cast<V*>(p);
    v.clear();
    v.reserve(n);
  }
  static void* push(void* p) { return &static_cast<V*>(p)->emplace_back(); }
  static std::size_t size(const void* p) { return static_cast<const V*>(p)->size(); }
  static const void* at(const void* p, std::size_t i) { return &(*static_cast<const V*>(p))[i]; }
  static constexpr SeqInfo info{kind_of<T>(), &clear_reserve, &push, &size, &at, sizeof(T)};
  static constexpr KindOps ops{&seq_read, &seq_read_text, &seq_write, &seq_empty, &info, "a sequence", 0};
};

template <class M>
struct MapKind {
  using T = typename M::mapped_type;
  static void clear(void* p) { static_cast<M*>(p)->clear(); }
  static void* slot(void* p, const std::string& key) {
    T& t = (*static_cast<M*>(p))[key];
    t = T{};
    return &t;
  }
  static std::size_t size(const void* p) { return static_cast<const M*>(p)->size(); }
  static void each(const void* p, void (*fn)(void*, const std::string&, const void*), void* ctx) {
    for (const auto& [k, v] : *static_cast<const M*>(p)) fn(ctx, k, &v);
  }
  static constexpr MapInfo info{kind_of<T>(), &clear, &slot, &size, &each};
  static constexpr KindOps ops{&map_read, &map_read_text, &map_write, &map_empty, &info, "a map", 0};
};

template <class A, class B>
struct PairKind {
  static void* at(void* p, int i) {
    auto& pr = *static_cast<std::pair<A, B>*>(p);
    return i == 0 ? static_cast<void*>(&pr.first) : static_cast<void*>(&pr.second);
  }
  static constexpr PairInfo info{kind_of<A>(), kind_of<B>(), &at};
  static constexpr KindOps ops{&pair_read, &pair_read_text, &pair_write, &never_empty, &info,
                               "a tuple of size 2", 0};
};

template <class T>
struct RecordKind {
  static constexpr auto& form = form_of<T>;
  static constexpr RecordInfo info{form.name,         form.fields.data(), form.fields.size(),
                                   form.keys.data(), form.key_count,     form.flags};
  static constexpr KindOps ops{&record_read, &record_read_text, &record_write, &never_empty, &info, {}, 0};
};

template <class E>
struct EnumKind {
  static constexpr auto& form = form_of<E>;
  static constexpr EnumInfo info{form.name,
                                 form.variants.data(),
                                 form.texts.data(),
                                 form.variants.size(),
                                 form.catch_all,
                                 sizeof(E),
                                 std::is_signed_v<std::underlying_type_t<E>>};
  static constexpr KindOps ops{&enum_read, &enum_read_text, &enum_write, &never_empty,
                               &info,      "string or map", 0};
};

template <class V>
struct VariantAccess;
template <class... A>
struct VariantAccess<std::variant<A...>> {
  using V = std::variant<A...>;
  template <std::size_t... I>
  static void* emplace_at(V& v, std::size_t i, std::index_sequence<I...>) {
    void* out = nullptr;
    ((i == I ? (out = &v.template emplace<I>(), 0) : 0), ...);
    return out;
  }
  static void* emplace(void* p, std::size_t i) {
    return emplace_at(*static_cast<V*>(p), i, std::index_sequence_for<A...>{});
  }
  static std::size_t index(const void* p) { return static_cast<const V*>(p)->index(); }
  static const void* get(const void* p) {
    return std::visit([](const auto& alt) { return static_cast<const void*>(&alt); },
                      *static_cast<const V*>(p));
  }
  static constexpr std::array<const KindOps*, sizeof...(A)> kinds{kind_of<A>()...};
  static constexpr bool all_records = (is_record<A>() && ...);
};

template <class V>
struct TaggedKind {
  static constexpr auto& form = form_of<V>;
  using Access = VariantAccess<V>;
  template <std::size_t... I>
  static constexpr std::array<AltInfo, sizeof...(I)> make_alts(std::index_sequence<I...>) {
    return {AltInfo{form_of<V>.texts[I], Access::kinds[I]}...};
  }
  static_assert(form.tag.empty() || Access::all_records,
                "every variant of an internally tagged enumeration must be a record");
  static constexpr std::array<AltInfo, std::variant_size_v<V>> alts =
      make_alts(std::make_index_sequence<std::variant_size_v<V>>{});
  static constexpr VariantInfo info{form.name,        form.tag,        alts.data(),
                                    form.texts.data(), alts.size(),     &Access::emplace,
                                    &Access::index,    &Access::get};
  static constexpr KindOps ops{form.tag.size() ? &tagged_read : &untagged_read,
                               form.tag.size() ? &tagged_read_text : &untagged_read_text,
                               form.tag.size() ? &tagged_write : &untagged_write,
                               &never_empty,
                               &info,
                               {},
                               0};
};

template <class T>
struct ParsedKind {
  static constexpr auto& form = form_of<T>;
  static bool parse(std::string_view text, void* out, std::string& reason) {
    auto r = form.parse(text);
    if (!r) {
      reason = std::move(r.error());
      return false;
    }
    *static_cast<T*>(out) = std::move(*r);
    return true;
  }
  static void format(const void* in, std::string& out) { form.format(*static_cast<const T*>(in), out); }
  static constexpr ParsedInfo info{form.expected, &parse, &format, form.as_invalid_value};
  static constexpr KindOps ops{&parsed_read, &parsed_read_text, &parsed_write, &never_empty,
                               &info,        form.expected,     0};
};

template <class T>
constexpr const KindOps* kind_of() {
  if constexpr (has_form<T>) {
    using F = std::remove_cvref_t<decltype(form_of<T>)>;
    if constexpr (F::form_type == FormType::record) {
      return &RecordKind<T>::ops;
    } else if constexpr (F::form_type == FormType::unit_enum) {
      return &EnumKind<T>::ops;
    } else if constexpr (F::form_type == FormType::variant) {
      return &TaggedKind<T>::ops;
    } else {
      return &ParsedKind<T>::ops;
    }
  } else if constexpr (std::same_as<T, bool>) {
    return &bool_kind;
  } else if constexpr (std::same_as<T, std::string>) {
    return &string_kind;
  } else if constexpr (std::same_as<T, Value>) {
    return &value_kind;
  } else if constexpr (std::same_as<T, double>) {
    return &f64_kind;
  } else if constexpr (std::same_as<T, float>) {
    return &f32_kind;
  } else if constexpr (std::same_as<T, std::int8_t>) {
    return &i8_kind;
  } else if constexpr (std::same_as<T, std::int16_t>) {
    return &i16_kind;
  } else if constexpr (std::same_as<T, std::int32_t>) {
    return &i32_kind;
  } else if constexpr (std::same_as<T, std::int64_t>) {
    return &i64_kind;
  } else if constexpr (std::same_as<T, std::uint8_t>) {
    return &u8_kind;
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    return &u16_kind;
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    return &u32_kind;
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    return &u64_kind;
  } else if constexpr (is_optional<T>::value) {
    return &OptionalKind<typename T::value_type>::ops;
  } else if constexpr (is_tristate<T>::value) {
    return &TristateKind<typename T::value_type>::ops;
  } else if constexpr (is_vector<T>::value) {
    return &SeqKind<T>::ops;
  } else if constexpr (is_string_map<T>::value) {
    return &MapKind<T>::ops;
  } else if constexpr (is_pair<T>::value) {
    return &PairKind<typename T::first_type, typename T::second_type>::ops;
  } else {
    static_assert(sizeof(T) == 0, "this type has no JSON form: declare json_form(json::Tag<T>)");
  }
}

}  // namespace detail

// ---- Field declarations ----------------------------------------------------

struct FieldOptions {
  std::uint16_t set = 0;
  std::uint16_t clear = 0;
  std::string_view alias;
};

constexpr FieldOptions operator|(FieldOptions a, FieldOptions b) {
  return {static_cast<std::uint16_t>(a.set | b.set), static_cast<std::uint16_t>(a.clear | b.clear),
          b.alias.empty() ? a.alias : b.alias};
}

// Absent key: the member keeps its initial value; null is refused unless the
// member is optional. The element may be left off the end of the array form.
inline constexpr FieldOptions defaulted{detail::field_leave_off, detail::field_required, {}};
// The key must be present even though the member is optional.
inline constexpr FieldOptions required{detail::field_required, 0, {}};
// Writing leaves the key out when the value is none, empty, 0 or false.
inline constexpr FieldOptions skip_if_empty{detail::field_skip_empty, 0, {}};
inline constexpr FieldOptions skip_if_none{detail::field_skip_empty, 0, {}};
// An unsigned 64-bit count named "usize" in messages.
inline constexpr FieldOptions usize{detail::field_usize, 0, {}};
// A second spelling of the key; giving both is a duplicate.
constexpr FieldOptions alias(std::string_view spelling) { return {0, 0, spelling}; }

template <auto Member>
constexpr detail::FieldInfo field(std::string_view key, FieldOptions options = {}) {
  using Traits = detail::member_traits<decltype(Member)>;
  using X = typename Traits::type;
  const detail::KindOps* kind = detail::kind_of<X>();
  if (options.set & detail::field_usize) {
    if constexpr (std::same_as<X, std::uint64_t>) {
      kind = &detail::usize_kind;
    } else if constexpr (std::same_as<X, std::optional<std::uint64_t>>) {
      kind = &detail::optional_usize_kind;
    } else {
      detail::declaration_error("usize applies to std::uint64_t members");
    }
  }
  constexpr bool nullable = detail::is_optional<X>::value || detail::is_tristate<X>::value;
  std::uint16_t flags = nullable ? 0 : detail::field_required;
  if (detail::is_tristate<X>::value) flags |= detail::field_leave_off;
  flags = static_cast<std::uint16_t>((flags | options.set) & ~options.clear);
  if (options.set & detail::field_required) flags |= detail::field_required;
  return {key, options.alias, kind, &detail::member_at<Member>, &detail::type_id<typename Traits::owner>,
          flags};
}

// A record member whose fields stand in the enclosing object itself.
template <auto Member>
constexpr detail::FieldInfo flatten() {
  using Traits = detail::member_traits<decltype(Member)>;
  using X = typename Traits::type;
  static_assert(detail::is_record<X>(), "only a record can be flattened");
  const detail::KindOps* kind = detail::kind_of<X>();
  return {{}, {}, kind, &detail::member_at<Member>, &detail::type_id<typename Traits::owner>,
          detail::field_flatten};
}

template <class T, std::size_t N>
struct RecordForm {
  static constexpr detail::FormType form_type = detail::FormType::record;
  std::string_view name;
  std::array<detail::FieldInfo, N> fields;
  std::array<std::string_view, N> keys;
  std::size_t key_count = 0;
  std::uint8_t flags = 0;

  // Keys that name no field are refused instead of skipped.
  constexpr RecordForm strict() const {
    RecordForm out = *this;
    out.flags |= detail::record_strict;
    return out;
  }
};

namespace detail {

template <class T, class... F>
constexpr auto make_record(std::string_view name, std::uint8_t flags, F... fields) {
  static_assert(sizeof...(F) <= 256, "a record holds at most 256 fields");
  RecordForm<T, sizeof...(F)> form{name, {fields...}, {}, 0, flags};
  for (const FieldInfo& f : form.fields) {
    if (f.owner != &type_id<T>) declaration_error("a field belongs to another type");
    if (f.flags & field_flatten) {
      form.flags |= record_flatten;
      continue;
    }
    for (std::size_t i = 0; i < form.key_count; ++i) {
      if (form.keys[i] == f.key) declaration_error("two fields have one key");
    }
    form.keys[form.key_count++] = f.key;
  }
  return form;
}

}  // namespace detail

template <class T, class... F>
constexpr auto record(std::string_view name, F... fields) {
  return detail::make_record<T>(name, 0, fields...);
}

// The record of one variant of an enumeration, named "Enum::Variant".
template <class T, class... F>
constexpr auto variant_record(std::string_view name, F... fields) {
  return detail::make_record<T>(name, detail::record_variant, fields...);
}

// ---- Enumerations ------------------------------------------------------------

template <class E>
struct UnitVariant {
  std::string_view text;
  E value;
};

template <class E, std::size_t N>
struct UnitEnumForm {
  static constexpr detail::FormType form_type = detail::FormType::unit_enum;
  std::string_view name;
  std::array<detail::EnumVariant, N> variants;
  std::array<std::string_view, N> texts;
  int catch_all = -1;

  // Every text that names no variant reads as this one.
  constexpr UnitEnumForm with_catch_all(E value) const {
    UnitEnumForm out = *this;
    for (std::size_t i = 0; i < N; ++i) {
      if (variants[i].value == static_cast<std::int64_t>(value)) out.catch_all = static_cast<int>(i);
    }
    if (out.catch_all < 0) detail::declaration_error("the catch-all value is not a variant");
    return out;
  }
};

template <class E, std::size_t N>
constexpr UnitEnumForm<E, N> unit_enum(std::string_view name, const UnitVariant<E> (&variants)[N]) {
  static_assert(std::is_enum_v<E>);
  UnitEnumForm<E, N> form{name, {}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    form.variants[i] = {variants[i].text, static_cast<std::int64_t>(variants[i].value)};
    form.texts[i] = variants[i].text;
  }
  return form;
}

template <class V, std::size_t N>
struct VariantForm {
  static constexpr detail::FormType form_type = detail::FormType::variant;
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> texts;
};

// An enumeration whose variants are records (std::variant alternatives, in
// the order of the names): an object holding the variant's name under the tag
// key beside the variant's own keys, or an array [name, values...].
template <class V, std::size_t N>
constexpr VariantForm<V, N> internally_tagged(std::string_view name, std::string_view tag,
                                              const std::string_view (&texts)[N]) {
  static_assert(std::variant_size_v<V> == N, "one name per alternative");
  VariantForm<V, N> form{name, tag, {}};
  for (std::size_t i = 0; i < N; ++i) form.texts[i] = texts[i];
  return form;
}

// An enumeration read as the first alternative whose form the value fits.
template <class V>
constexpr VariantForm<V, std::variant_size_v<V>> untagged(std::string_view name) {
  return {name, {}, {}};
}

// ---- Texts that parse --------------------------------------------------------

template <class T>
struct ParsedForm {
  static constexpr detail::FormType form_type = detail::FormType::parsed;
  std::string_view expected;
  std::expected<T, std::string> (*parse)(std::string_view);
  void (*format)(const T&, std::string&);
  bool as_invalid_value;
};

enum class ParseFailure : std::uint8_t {
  custom,         // the parser's reason is the message
  invalid_value,  // "invalid value: string \"..\", expected <reason>"
};

// A JSON string read by parse (which returns the value or the reason it
// failed) and written by format; any other JSON kind fails with the
// invalid-type error naming expected.
template <class T>
constexpr ParsedForm<T> parsed_text(std::string_view expected,
                                    std::expected<T, std::string> (*parse)(std::string_view),
                                    void (*format)(const T&, std::string&),
                                    ParseFailure failure = ParseFailure::custom) {
  return {expected, parse, format, failure == ParseFailure::invalid_value};
}

// ---- Reading and writing -----------------------------------------------------

// Reads T from a value tree (command arguments, parsed replies).
template <class T>
std::expected<T, Error> from_value(const Value& v) {
  T out{};
  Error error;
  if (!detail::read_value(*detail::kind_of<T>(), v, &out, error)) return std::unexpected(std::move(error));
  return out;
}

// Reads T straight from JSON text (the program's own files, service bodies):
// keys in the order written, a repeated key refused, errors placed by line
// and column, only white space after the value.
template <class T>
std::expected<T, Error> decode(std::string_view text) {
  T out{};
  Error error;
  if (!detail::read_text(*detail::kind_of<T>(), text, &out, error)) return std::unexpected(std::move(error));
  return out;
}

// Writes T: records with their keys in declaration order.
template <class T>
void encode(std::string& out, const T& v, Style style = Style::compact) {
  Writer w(out, style);
  detail::write(*detail::kind_of<T>(), w, &v);
}

template <class T>
std::string encode(const T& v, Style style = Style::compact) {
  std::string out;
  encode(out, v, style);
  return out;
}

// T as a value tree (whose objects order their keys).
template <class T>
Value to_value(const T& v) {
  auto tree = parse(encode(v));
  return tree ? std::move(*tree) : Value();
}

}  // namespace sorvane::json

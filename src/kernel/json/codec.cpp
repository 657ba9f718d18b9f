#include "kernel/json/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>

#include "kernel/json/detail/text_reader.hpp"
#include "kernel/json/errors.hpp"

namespace sorvane::json::detail {

bool ReadCtx::fail(std::string message) {
  error.message = std::move(message);
  error.line = 0;
  error.column = 0;
  return false;
}

void declaration_error(const char*) {}

namespace {

// Lists and buffers reserve room for what the tree announces, but never more
// than this many bytes in advance.
constexpr std::size_t reserve_limit = std::size_t{1} << 20;

// A failure that concerns the record as a whole; settle() places it.
bool text_fail(TextReader& r, std::string message) {
  r.error().message = std::move(message);
  r.error().line = 0;
  r.error().column = 0;
  return false;
}

struct Seen {
  std::uint64_t bits[4] = {};
  bool test(std::size_t i) const { return (bits[i >> 6] >> (i & 63)) & 1; }
  void set(std::size_t i) { bits[i >> 6] |= std::uint64_t{1} << (i & 63); }
};

using Leftovers = std::vector<const Member*>;

const RecordInfo& record_of(const KindOps& k) { return *static_cast<const RecordInfo*>(k.info); }

int match_field(const RecordInfo& info, std::string_view key) {
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.flags & field_flatten) continue;
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return static_cast<int>(i);
  }
  return -1;
}

std::span<const std::string_view> keys_of(const RecordInfo& info) { return {info.keys, info.key_count}; }

std::string record_expected(const RecordInfo& info) {
  std::string out = (info.flags & record_variant) ? "struct variant " : "struct ";
  out += info.name;
  return out;
}

std::string array_expected(const RecordInfo& info) {
  std::string out = record_expected(info);
  out += " with ";
  out += std::to_string(info.count);
  out += info.count == 1 ? " element" : " elements";
  return out;
}

std::string in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : std::to_string(n) + " elements in sequence";
}

bool read_flattened(ReadCtx& ctx, const RecordInfo& info, Leftovers& left, void* rec);

bool finish_object(ReadCtx& ctx, const RecordInfo& info, const Seen& seen, Leftovers& left, void* rec) {
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (!(f.flags & field_flatten) && (f.flags & field_required) && !seen.test(i)) {
      return ctx.fail(missing_field(f.key));
    }
  }
  if (!(info.flags & record_flatten)) return true;
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (!(f.flags & field_flatten)) continue;
    ReadCtx content{ctx.error, true};
    if (!read_flattened(content, record_of(*f.kind), left, f.at(rec))) return false;
  }
  return true;
}

// A flattened record takes its own keys out of what the enclosing record
// kept, in the order kept, and leaves the rest to later ones.
bool read_flattened(ReadCtx& ctx, const RecordInfo& info, Leftovers& left, void* rec) {
  Seen seen;
  for (const Member*& entry : left) {
    if (!entry) continue;
    int idx = match_field(info, entry->first);
    if (idx < 0) continue;
    const FieldInfo& f = info.fields[idx];
    if (seen.test(static_cast<std::size_t>(idx))) return ctx.fail(duplicate_field(f.key));
    seen.set(static_cast<std::size_t>(idx));
    const Member* m = entry;
    entry = nullptr;
    if (!f.kind->read(*f.kind, ctx, m->second, f.at(rec))) return false;
  }
  return finish_object(ctx, info, seen, left, rec);
}

bool read_object(ReadCtx& ctx, const RecordInfo& info, std::span<const Member> members, void* rec,
                 std::string_view skip) {
  Seen seen;
  Leftovers left;
  for (const Member& m : members) {
    if (!skip.empty() && m.first == skip) continue;
    int idx = match_field(info, m.first);
    if (idx < 0) {
      if (info.flags & record_flatten) {
        left.push_back(&m);
      } else if (info.flags & record_strict) {
        return ctx.fail(unknown_field(m.first, keys_of(info)));
      }
      continue;
    }
    const FieldInfo& f = info.fields[idx];
    if (seen.test(static_cast<std::size_t>(idx))) return ctx.fail(duplicate_field(f.key));
    seen.set(static_cast<std::size_t>(idx));
    if (!f.kind->read(*f.kind, ctx, m.second, f.at(rec))) return false;
  }
  return finish_object(ctx, info, seen, left, rec);
}

bool read_seq(ReadCtx& ctx, const RecordInfo& info, std::span<const Value> elems, void* rec) {
  std::size_t used = 0;
  for (std::size_t k = 0; k < info.count; ++k) {
    const FieldInfo& f = info.fields[k];
    if (used < elems.size()) {
      if (!f.kind->read(*f.kind, ctx, elems[used], f.at(rec))) return false;
      ++used;
    } else if (!(f.flags & field_leave_off)) {
      return ctx.fail(invalid_length(k, array_expected(info)));
    }
  }
  if (used < elems.size()) {
    return ctx.fail(invalid_length(elems.size(), ctx.buffered ? in_sequence(used) : "fewer elements in array"));
  }
  return true;
}

void write_fields(const RecordInfo& info, Writer& w, const void* rec) {
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    const void* p = f.at(const_cast<void*>(rec));
    if (f.flags & field_flatten) {
      write_fields(record_of(*f.kind), w, p);
      continue;
    }
    if ((f.kind->traits & kind_tristate) && f.kind->is_empty(*f.kind, p)) continue;
    if ((f.flags & field_skip_empty) && f.kind->is_empty(*f.kind, p)) continue;
    w.key(f.key);
    f.kind->write(*f.kind, w, p);
  }
}

bool object_text(TextReader& r, const RecordInfo& info, void* rec) {
  Seen seen;
  std::vector<Member> kept;
  std::string key;
  bool first = true, has;
  for (;;) {
    if (!r.map_next_key(first, key, has)) return false;
    if (!has) break;
    int idx = match_field(info, key);
    if (idx < 0) {
      if (info.flags & record_flatten) {
        kept.emplace_back(key, Value());
        if (!r.map_colon() || !r.parse_value(kept.back().second)) return false;
        continue;
      }
      if (info.flags & record_strict) return text_fail(r, unknown_field(key, keys_of(info)));
      if (!r.map_colon() || !r.skip_value()) return false;
      continue;
    }
    const FieldInfo& f = info.fields[idx];
    if (seen.test(static_cast<std::size_t>(idx))) return text_fail(r, duplicate_field(f.key));
    seen.set(static_cast<std::size_t>(idx));
    if (!r.map_colon() || !f.kind->read_text(*f.kind, r, f.at(rec))) return false;
  }
  Leftovers left;
  left.reserve(kept.size());
  for (const Member& m : kept) left.push_back(&m);
  ReadCtx ctx{r.error(), false};
  return finish_object(ctx, info, seen, left, rec);
}

bool seq_text(TextReader& r, const RecordInfo& info, void* rec) {
  bool first = true, has = true;
  for (std::size_t k = 0; k < info.count; ++k) {
    const FieldInfo& f = info.fields[k];
    if (has && !r.seq_next(first, has)) return false;
    if (has) {
      if (!f.kind->read_text(*f.kind, r, f.at(rec))) return false;
    } else if (!(f.flags & field_leave_off)) {
      return text_fail(r, invalid_length(k, array_expected(info)));
    }
  }
  return true;
}

// ---- scalars ----

template <class I>
bool int_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  switch (v.kind()) {
    case Kind::u64: {
      std::uint64_t n = v.as_u64();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return ctx.fail(invalid_value(unexpected_integer(n), ops.expected));
      }
      *static_cast<I*>(out) = static_cast<I>(n);
      return true;
    }
    case Kind::i64: {
      std::int64_t n = v.as_i64();
      if constexpr (std::is_unsigned_v<I>) {
        return ctx.fail(invalid_value(unexpected_integer(n), ops.expected));
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return ctx.fail(invalid_value(unexpected_integer(n), ops.expected));
        }
        *static_cast<I*>(out) = static_cast<I>(n);
        return true;
      }
    }
    default: return ctx.fail(invalid_type(unexpected(v), ops.expected));
  }
}

template <class I>
void int_write(const KindOps&, Writer& w, const void* in) {
  w.number(*static_cast<const I*>(in));
}

template <class I>
bool int_empty(const KindOps&, const void* in) {
  return *static_cast<const I*>(in) == 0;
}

bool scalar_read_text(const KindOps& ops, TextReader& r, void* out) {
  int c = r.peek();
  if (c == '[' || c == '{' || c == -1) return r.fail_invalid_type(ops.expected);
  Value v;
  if (!r.parse_scalar(v)) return false;
  ReadCtx ctx{r.error(), false};
  if (!ops.read(ops, ctx, v, out)) {
    r.place(r.error());
    return false;
  }
  return true;
}

bool bool_read(const KindOps&, ReadCtx& ctx, const Value& v, void* out) {
  if (!v.is_bool()) return ctx.fail(invalid_type(unexpected(v), "a boolean"));
  *static_cast<bool*>(out) = v.as_bool();
  return true;
}
void bool_write(const KindOps&, Writer& w, const void* in) { w.boolean(*static_cast<const bool*>(in)); }
bool bool_empty(const KindOps&, const void* in) { return !*static_cast<const bool*>(in); }

bool string_read(const KindOps&, ReadCtx& ctx, const Value& v, void* out) {
  auto s = v.if_string();
  if (!s) return ctx.fail(invalid_type(unexpected(v), "a string"));
  *static_cast<std::string*>(out) = *s;
  return true;
}
bool string_read_text(const KindOps&, TextReader& r, void* out) {
  if (r.peek() != '"') return r.fail_invalid_type("a string");
  return r.parse_string(*static_cast<std::string*>(out));
}
void string_write(const KindOps&, Writer& w, const void* in) { w.string(*static_cast<const std::string*>(in)); }
bool string_empty(const KindOps&, const void* in) { return static_cast<const std::string*>(in)->empty(); }

bool value_read(const KindOps&, ReadCtx&, const Value& v, void* out) {
  *static_cast<Value*>(out) = v;
  return true;
}
bool value_read_text(const KindOps&, TextReader& r, void* out) {
  return r.parse_value(*static_cast<Value*>(out));
}
void value_write(const KindOps&, Writer& w, const void* in) { w.value(*static_cast<const Value*>(in)); }
bool value_empty(const KindOps&, const void* in) { return static_cast<const Value*>(in)->is_null(); }

template <class F>
bool float_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  if (!v.is_number()) return ctx.fail(invalid_type(unexpected(v), ops.expected));
  *static_cast<F*>(out) = static_cast<F>(v.number_as_f64());
  return true;
}
void f64_write(const KindOps&, Writer& w, const void* in) { w.number(*static_cast<const double*>(in)); }
void f32_write(const KindOps&, Writer& w, const void* in) {
  // The shortest text of the float, not of its widened double.
  float f = *static_cast<const float*>(in);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  std::from_chars(buf, r.ptr, d);
  w.number(d);
}
template <class F>
bool float_empty(const KindOps&, const void* in) {
  return *static_cast<const F*>(in) == 0;
}

void* optional_u64_emplace(void* p) { return &static_cast<std::optional<std::uint64_t>*>(p)->emplace(); }
void optional_u64_reset(void* p) { static_cast<std::optional<std::uint64_t>*>(p)->reset(); }
const void* optional_u64_get(const void* p) {
  const auto& o = *static_cast<const std::optional<std::uint64_t>*>(p);
  return o ? &*o : nullptr;
}

// ---- enumerations ----

std::int64_t load_enum(const EnumInfo& info, const void* p) {
  switch (info.size) {
    case 1: return info.is_signed ? *static_cast<const std::int8_t*>(p) : *static_cast<const std::uint8_t*>(p);
    case 2: return info.is_signed ? *static_cast<const std::int16_t*>(p) : *static_cast<const std::uint16_t*>(p);
    case 4: return info.is_signed ? *static_cast<const std::int32_t*>(p) : *static_cast<const std::uint32_t*>(p);
    default: return *static_cast<const std::int64_t*>(p);
  }
}

void store_enum(const EnumInfo& info, void* p, std::int64_t v) {
  switch (info.size) {
    case 1: *static_cast<std::uint8_t*>(p) = static_cast<std::uint8_t>(v); break;
    case 2: *static_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(v); break;
    case 4: *static_cast<std::uint32_t*>(p) = static_cast<std::uint32_t>(v); break;
    default: *static_cast<std::int64_t*>(p) = v; break;
  }
}

int match_variant(const EnumInfo& info, std::string_view text) {
  for (std::size_t i = 0; i < info.count; ++i) {
    if (info.variants[i].text == text) return static_cast<int>(i);
  }
  return info.catch_all;
}

std::span<const std::string_view> texts_of(const EnumInfo& info) { return {info.texts, info.count}; }

// ---- variants ----

const VariantInfo& variant_of(const KindOps& k) { return *static_cast<const VariantInfo*>(k.info); }

std::span<const std::string_view> texts_of(const VariantInfo& info) { return {info.texts, info.count}; }

int match_alt(const VariantInfo& info, std::string_view text) {
  for (std::size_t i = 0; i < info.count; ++i) {
    if (info.texts[i] == text) return static_cast<int>(i);
  }
  return -1;
}

bool tag_value(ReadCtx& ctx, const VariantInfo& info, const Value& v, int& idx) {
  auto s = v.if_string();
  if (!s) return ctx.fail(invalid_type(unexpected(v), "variant identifier"));
  idx = match_alt(info, *s);
  if (idx < 0) return ctx.fail(unknown_variant(*s, texts_of(info)));
  return true;
}

bool tag_text(TextReader& r, const VariantInfo& info, int& idx) {
  if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
  std::string s;
  if (!r.parse_string(s)) return false;
  idx = match_alt(info, s);
  if (idx < 0) return r.fail_here(unknown_variant(s, texts_of(info)));
  return true;
}

std::string tagged_expected(const VariantInfo& info) {
  return "internally tagged enum " + std::string(info.name);
}

const RecordInfo& alt_record(const VariantInfo& info, int idx) { return record_of(*info.alts[idx].kind); }

// ---- texts that parse ----

const ParsedInfo& parsed_of(const KindOps& k) { return *static_cast<const ParsedInfo*>(k.info); }

bool parse_into(ReadCtx& ctx, const ParsedInfo& info, std::string_view s, void* out) {
  std::string reason;
  if (info.parse(s, out, reason)) return true;
  return ctx.fail(info.as_invalid_value ? invalid_value(unexpected_string(s), reason) : std::move(reason));
}

}  // namespace

// ---- records ----

bool record_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* rec) {
  const RecordInfo& info = record_of(ops);
  if (const Object* o = v.if_object()) return read_object(ctx, info, o->members(), rec, {});
  if (const Array* a = v.if_array(); a && !(info.flags & record_flatten)) return read_seq(ctx, info, *a, rec);
  return ctx.fail(invalid_type(unexpected(v), record_expected(info)));
}

bool record_read_text(const KindOps& ops, TextReader& r, void* rec) {
  const RecordInfo& info = record_of(ops);
  int c = r.peek();
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    bool ok = object_text(r, info, rec);
    r.leave();
    if (!ok) {
      r.settle('}');
      return false;
    }
    r.bump();
    return true;
  }
  if (c == '[' && !(info.flags & record_flatten)) {
    if (!r.enter()) return false;
    r.bump();
    bool ok = seq_text(r, info, rec);
    r.leave();
    if (!ok) {
      r.settle(']');
      return false;
    }
    return r.seq_end();
  }
  return r.fail_invalid_type(record_expected(info));
}

void record_write(const KindOps& ops, Writer& w, const void* rec) {
  w.begin_object();
  write_fields(record_of(ops), w, rec);
  w.end_object();
}

bool never_empty(const KindOps&, const void*) { return false; }

// ---- unit enumerations ----

bool enum_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const EnumInfo& info = *static_cast<const EnumInfo*>(ops.info);
  std::string_view text;
  const Value* payload = nullptr;
  if (auto s = v.if_string()) {
    text = *s;
  } else if (const Object* o = v.if_object()) {
    if (o->size() != 1) return ctx.fail(invalid_value("map", "map with a single key"));
    text = o->members()[0].first;
    payload = &o->members()[0].second;
  } else {
    return ctx.fail(invalid_type(unexpected(v), "string or map"));
  }
  int idx = match_variant(info, text);
  if (idx < 0) return ctx.fail(unknown_variant(text, texts_of(info)));
  if (payload && !payload->is_null()) {
    // Buffered content also takes an empty object for a unit.
    const Object* po = payload->if_object();
    if (!(ctx.buffered && po && po->empty())) return ctx.fail(invalid_type(unexpected(*payload), "unit"));
  }
  store_enum(info, out, info.variants[idx].value);
  return true;
}

bool enum_read_text(const KindOps& ops, TextReader& r, void* out) {
  const EnumInfo& info = *static_cast<const EnumInfo*>(ops.info);
  int c = r.peek();
  std::string text;
  if (c == '"') {
    if (!r.parse_string(text)) return false;
    int idx = match_variant(info, text);
    if (idx < 0) return r.fail_here(unknown_variant(text, texts_of(info)));
    store_enum(info, out, info.variants[idx].value);
    return true;
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
    if (!r.parse_string(text)) return false;
    int idx = match_variant(info, text);
    if (idx < 0) return r.fail_here(unknown_variant(text, texts_of(info)));
    if (!r.map_colon()) return false;
    if (r.peek() != 'n') return r.fail_invalid_type("unit");
    r.bump();
    if (!r.expect_ident("ull")) return false;
    r.leave();
    c = r.peek();
    if (c == '}') {
      r.bump();
      store_enum(info, out, info.variants[idx].value);
      return true;
    }
    if (c == -1) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c == -1) return r.fail_peek("EOF while parsing a value");
  return r.fail_peek("expected value");
}

void enum_write(const KindOps& ops, Writer& w, const void* in) {
  const EnumInfo& info = *static_cast<const EnumInfo*>(ops.info);
  std::int64_t v = load_enum(info, in);
  for (std::size_t i = 0; i < info.count; ++i) {
    if (info.variants[i].value == v) {
      w.string(info.variants[i].text);
      return;
    }
  }
  w.null();
}

// ---- internally tagged enumerations ----

bool tagged_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const VariantInfo& info = variant_of(ops);
  int idx = -1;
  if (const Object* o = v.if_object()) {
    const Value* tag = o->find(info.tag);
    if (!tag) return ctx.fail(missing_field(info.tag));
    if (!tag_value(ctx, info, *tag, idx)) return false;
    ReadCtx content{ctx.error, true};
    return read_object(content, alt_record(info, idx), o->members(), info.emplace(out, idx), info.tag);
  }
  if (const Array* a = v.if_array()) {
    if (a->empty()) return ctx.fail(missing_field(info.tag));
    if (!tag_value(ctx, info, (*a)[0], idx)) return false;
    ReadCtx content{ctx.error, true};
    return read_seq(content, alt_record(info, idx), std::span<const Value>(*a).subspan(1),
                    info.emplace(out, idx));
  }
  return ctx.fail(invalid_type(unexpected(v), tagged_expected(info)));
}

bool tagged_read_text(const KindOps& ops, TextReader& r, void* out) {
  const VariantInfo& info = variant_of(ops);
  int idx = -1;
  int c = r.peek();
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    std::vector<Member> rest;
    std::string key;
    bool first = true, has;
    for (;;) {
      if (!r.map_next_key(first, key, has)) return false;
      if (!has) break;
      if (key == info.tag) {
        if (idx >= 0) {
          text_fail(r, duplicate_field(info.tag));
          r.settle('}');
          return false;
        }
        if (!r.map_colon() || !tag_text(r, info, idx)) return false;
        continue;
      }
      rest.emplace_back(key, Value());
      if (!r.map_colon() || !r.parse_value(rest.back().second)) return false;
    }
    r.leave();
    if (idx < 0) {
      text_fail(r, missing_field(info.tag));
      r.settle('}');
      return false;
    }
    r.bump();
    ReadCtx content{r.error(), true};
    if (!read_object(content, alt_record(info, idx), rest, info.emplace(out, idx), {})) {
      r.place(r.error());
      return false;
    }
    return true;
  }
  if (c == '[') {
    if (!r.enter()) return false;
    r.bump();
    bool first = true, has;
    if (!r.seq_next(first, has)) return false;
    if (!has) {
      text_fail(r, missing_field(info.tag));
      r.settle(']');
      return false;
    }
    if (!tag_text(r, info, idx)) return false;
    std::vector<Value> rest;
    for (;;) {
      if (!r.seq_next(first, has)) return false;
      if (!has) break;
      rest.emplace_back();
      if (!r.parse_value(rest.back())) return false;
    }
    r.leave();
    r.bump();
    ReadCtx content{r.error(), true};
    if (!read_seq(content, alt_record(info, idx), rest, info.emplace(out, idx))) {
      r.place(r.error());
      return false;
    }
    return true;
  }
  return r.fail_invalid_type(tagged_expected(info));
}

void tagged_write(const KindOps& ops, Writer& w, const void* in) {
  const VariantInfo& info = variant_of(ops);
  int idx = static_cast<int>(info.index(in));
  w.begin_object();
  w.key(info.tag);
  w.string(info.texts[idx]);
  write_fields(alt_record(info, idx), w, info.get(in));
  w.end_object();
}

// ---- untagged enumerations ----

bool untagged_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const VariantInfo& info = variant_of(ops);
  for (std::size_t i = 0; i < info.count; ++i) {
    Error ignored;
    ReadCtx attempt{ignored, true};
    const KindOps& k = *info.alts[i].kind;
    if (k.read(k, attempt, v, info.emplace(out, i))) return true;
  }
  return ctx.fail("data did not match any variant of untagged enum " + std::string(info.name));
}

bool untagged_read_text(const KindOps& ops, TextReader& r, void* out) {
  Value v;
  if (!r.parse_value(v)) return false;
  ReadCtx ctx{r.error(), true};
  if (!untagged_read(ops, ctx, v, out)) {
    r.place(r.error());
    return false;
  }
  return true;
}

void untagged_write(const KindOps& ops, Writer& w, const void* in) {
  const VariantInfo& info = variant_of(ops);
  const KindOps& k = *info.alts[info.index(in)].kind;
  k.write(k, w, info.get(in));
}

// ---- texts that parse ----

bool parsed_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const ParsedInfo& info = parsed_of(ops);
  auto s = v.if_string();
  if (!s) return ctx.fail(invalid_type(unexpected(v), info.expected));
  return parse_into(ctx, info, *s, out);
}

bool parsed_read_text(const KindOps& ops, TextReader& r, void* out) {
  const ParsedInfo& info = parsed_of(ops);
  if (r.peek() != '"') return r.fail_invalid_type(info.expected);
  std::string s;
  if (!r.parse_string(s)) return false;
  ReadCtx ctx{r.error(), false};
  if (!parse_into(ctx, info, s, out)) {
    r.place(r.error());
    return false;
  }
  return true;
}

void parsed_write(const KindOps& ops, Writer& w, const void* in) {
  std::string s;
  parsed_of(ops).format(in, s);
  w.string(s);
}

// ---- optional values ----

bool optional_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const OptionalInfo& info = *static_cast<const OptionalInfo*>(ops.info);
  if (v.is_null()) {
    info.reset(out);
    return true;
  }
  return info.inner->read(*info.inner, ctx, v, info.emplace(out));
}

bool optional_read_text(const KindOps& ops, TextReader& r, void* out) {
  const OptionalInfo& info = *static_cast<const OptionalInfo*>(ops.info);
  if (r.peek() == 'n') {
    r.bump();
    if (!r.expect_ident("ull")) return false;
    info.reset(out);
    return true;
  }
  return info.inner->read_text(*info.inner, r, info.emplace(out));
}

void optional_write(const KindOps& ops, Writer& w, const void* in) {
  const OptionalInfo& info = *static_cast<const OptionalInfo*>(ops.info);
  const void* p = info.get(in);
  if (!p) {
    w.null();
  } else {
    info.inner->write(*info.inner, w, p);
  }
}

bool optional_empty(const KindOps& ops, const void* in) {
  return static_cast<const OptionalInfo*>(ops.info)->get(in) == nullptr;
}

// ---- sequences ----

bool seq_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const SeqInfo& info = *static_cast<const SeqInfo*>(ops.info);
  const Array* a = v.if_array();
  if (!a) return ctx.fail(invalid_type(unexpected(v), "a sequence"));
  info.clear_reserve(out, std::min(a->size(), reserve_limit / std::max<std::size_t>(info.elem_size, 1)));
  const KindOps& k = *info.elem;
  for (const Value& e : *a) {
    if (!k.read(k, ctx, e, info.push(out))) return false;
  }
  return true;
}

bool seq_read_text(const KindOps& ops, TextReader& r, void* out) {
  const SeqInfo& info = *static_cast<const SeqInfo*>(ops.info);
  if (r.peek() != '[') return r.fail_invalid_type("a sequence");
  if (!r.enter()) return false;
  r.bump();
  info.clear_reserve(out, 0);
  const KindOps& k = *info.elem;
  bool first = true, has;
  for (;;) {
    if (!r.seq_next(first, has)) return false;
    if (!has) break;
    if (!k.read_text(k, r, info.push(out))) return false;
  }
  r.leave();
  r.bump();
  return true;
}

void seq_write(const KindOps& ops, Writer& w, const void* in) {
  const SeqInfo& info = *static_cast<const SeqInfo*>(ops.info);
  const KindOps& k = *info.elem;
  w.begin_array();
  for (std::size_t i = 0, n = info.size(in); i < n; ++i) k.write(k, w, info.at(in, i));
  w.end_array();
}

bool seq_empty(const KindOps& ops, const void* in) {
  return static_cast<const SeqInfo*>(ops.info)->size(in) == 0;
}

// ---- maps ----

bool map_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const MapInfo& info = *static_cast<const MapInfo*>(ops.info);
  const Object* o = v.if_object();
  if (!o) return ctx.fail(invalid_type(unexpected(v), "a map"));
  info.clear(out);
  const KindOps& k = *info.elem;
  for (const Member& m : *o) {
    if (!k.read(k, ctx, m.second, info.slot(out, std::string(m.first)))) return false;
  }
  return true;
}

bool map_read_text(const KindOps& ops, TextReader& r, void* out) {
  const MapInfo& info = *static_cast<const MapInfo*>(ops.info);
  if (r.peek() != '{') return r.fail_invalid_type("a map");
  if (!r.enter()) return false;
  r.bump();
  info.clear(out);
  const KindOps& k = *info.elem;
  std::string key;
  bool first = true, has;
  for (;;) {
    if (!r.map_next_key(first, key, has)) return false;
    if (!has) break;
    if (!r.map_colon() || !k.read_text(k, r, info.slot(out, key))) return false;
  }
  r.leave();
  r.bump();
  return true;
}

void map_write(const KindOps& ops, Writer& w, const void* in) {
  const MapInfo& info = *static_cast<const MapInfo*>(ops.info);
  struct Ctx {
    Writer* w;
    const KindOps* k;
  } c{&w, info.elem};
  w.begin_object();
  info.each(
      in,
      [](void* p, const std::string& key, const void* value) {
        auto* c = static_cast<Ctx*>(p);
        c->w->key(key);
        c->k->write(*c->k, *c->w, value);
      },
      &c);
  w.end_object();
}

bool map_empty(const KindOps& ops, const void* in) {
  return static_cast<const MapInfo*>(ops.info)->size(in) == 0;
}

// ---- pairs ----

bool pair_read(const KindOps& ops, ReadCtx& ctx, const Value& v, void* out) {
  const PairInfo& info = *static_cast<const PairInfo*>(ops.info);
  const Array* a = v.if_array();
  if (!a) return ctx.fail(invalid_type(unexpected(v), "a tuple of size 2"));
  const KindOps* kinds[2] = {info.first, info.second};
  for (int i = 0; i < 2; ++i) {
    if (a->size() <= static_cast<std::size_t>(i)) {
      return ctx.fail(invalid_length(static_cast<std::size_t>(i), "a tuple of size 2"));
    }
    if (!kinds[i]->read(*kinds[i], ctx, (*a)[i], info.at(out, i))) return false;
  }
  if (a->size() > 2) {
    return ctx.fail(invalid_length(a->size(), ctx.buffered ? in_sequence(2) : "fewer elements in array"));
  }
  return true;
}

bool pair_read_text(const KindOps& ops, TextReader& r, void* out) {
  const PairInfo& info = *static_cast<const PairInfo*>(ops.info);
  if (r.peek() != '[') return r.fail_invalid_type("a tuple of size 2");
  if (!r.enter()) return false;
  r.bump();
  const KindOps* kinds[2] = {info.first, info.second};
  bool first = true, has;
  for (int i = 0; i < 2; ++i) {
    if (!r.seq_next(first, has)) return false;
    if (!has) {
      text_fail(r, invalid_length(static_cast<std::size_t>(i), "a tuple of size 2"));
      r.settle(']');
      return false;
    }
    if (!kinds[i]->read_text(*kinds[i], r, info.at(out, i))) return false;
  }
  r.leave();
  return r.seq_end();
}

void pair_write(const KindOps& ops, Writer& w, const void* in) {
  const PairInfo& info = *static_cast<const PairInfo*>(ops.info);
  void* p = const_cast<void*>(in);
  w.begin_array();
  info.first->write(*info.first, w, info.at(p, 0));
  info.second->write(*info.second, w, info.at(p, 1));
  w.end_array();
}

// ---- built-in kinds ----

const KindOps bool_kind{&bool_read, &scalar_read_text, &bool_write, &bool_empty, nullptr, "a boolean", 0};
const KindOps string_kind{&string_read, &string_read_text, &string_write, &string_empty, nullptr, "a string", 0};
const KindOps value_kind{&value_read, &value_read_text, &value_write, &value_empty, nullptr, "any value", 0};
const KindOps f64_kind{&float_read<double>, &scalar_read_text, &f64_write, &float_empty<double>, nullptr, "f64", 0};
const KindOps f32_kind{&float_read<float>, &scalar_read_text, &f32_write, &float_empty<float>, nullptr, "f32", 0};

#define SORVANE_INT_KIND(name, type, text) \
  const KindOps name{&int_read<type>, &scalar_read_text, &int_write<type>, &int_empty<type>, nullptr, text, 0};
SORVANE_INT_KIND(i8_kind, std::int8_t, "i8")
SORVANE_INT_KIND(i16_kind, std::int16_t, "i16")
SORVANE_INT_KIND(i32_kind, std::int32_t, "i32")
SORVANE_INT_KIND(i64_kind, std::int64_t, "i64")
SORVANE_INT_KIND(u8_kind, std::uint8_t, "u8")
SORVANE_INT_KIND(u16_kind, std::uint16_t, "u16")
SORVANE_INT_KIND(u32_kind, std::uint32_t, "u32")
SORVANE_INT_KIND(u64_kind, std::uint64_t, "u64")
SORVANE_INT_KIND(usize_kind, std::uint64_t, "usize")
#undef SORVANE_INT_KIND

namespace {
const OptionalInfo optional_usize_info{&usize_kind, &optional_u64_emplace, &optional_u64_reset,
                                       &optional_u64_get};
}  // namespace

const KindOps optional_usize_kind{&optional_read, &optional_read_text, &optional_write, &optional_empty,
                                  &optional_usize_info, {}, 0};

// ---- entry points ----

bool read_value(const KindOps& kind, const Value& v, void* out, Error& error) {
  ReadCtx ctx{error, false};
  return kind.read(kind, ctx, v, out);
}

bool read_text(const KindOps& kind, std::string_view text, void* out, Error& error) {
  TextReader r(text);
  bool ok = kind.read_text(kind, r, out) && r.finish();
  if (!ok) {
    r.place(r.error());
    error = std::move(r.error());
  }
  return ok;
}

void write(const KindOps& kind, Writer& w, const void* in) { kind.write(kind, w, in); }

}  // namespace sorvane::json::detail

#include "generator.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "kernel/text/hex.hpp"

namespace sorvane::protogen {
namespace {

namespace gp = google::protobuf;
using gp::Descriptor;
using gp::EnumDescriptor;
using gp::FieldDescriptor;
using gp::FileDescriptor;
using gp::OneofDescriptor;
using gp::ServiceDescriptor;

// A schema the generator cannot map; reported to protoc as the error text.
struct GenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class... A>
std::string cat(const A&... parts) {
  std::string s;
  ((s += parts), ...);
  return s;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// C++ keywords, and macros of the C library that a lower-case field name could hit.
const std::set<std::string_view>& reserved_words() {
  static const std::set<std::string_view> words = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
      "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const",
      "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return",
      "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum",
      "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
      "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
      "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires", "return",
      "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
      "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
      "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
      "final", "override", "import", "module", "errno", "assert", "major", "minor", "makedev", "stdin",
      "stdout", "stderr", "NULL", "EOF", "std", "linux", "unix"};
  return words;
}

std::string ident(const std::string& name) {
  return reserved_words().count(name) ? name + "_" : name;
}

std::string camel(const std::string& snake) {
  std::string out;
  bool up = true;
  for (char ch : snake) {
    if (ch == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    up = false;
  }
  return out;
}

std::string quoted(const std::string& s) { return cat("\"", s, "\""); }

// ---- names ----

bool is_wkt_package(const FileDescriptor* f) { return f->package() == "google.protobuf"; }

// Timestamp and the wrappers map onto the runtime; no code is generated for them.
bool is_runtime_file(const FileDescriptor* f) {
  return f->name() == "google/protobuf/timestamp.proto" || f->name() == "google/protobuf/wrappers.proto";
}

std::string cpp_namespace(const FileDescriptor* f) {
  if (is_wkt_package(f)) return "sorvane::wkt";
  if (f->package().empty()) throw GenError(cat(f->name(), ": a package is required"));
  std::string ns;
  for (char ch : f->package()) {
    if (ch == '.') ns += "::";
    else ns += ch;
  }
  return ns;
}

std::string file_stem(const FileDescriptor* f) {
  const std::string& name = f->name();
  if (name.size() > 6 && name.ends_with(".proto")) return name.substr(0, name.size() - 6);
  return name;
}

std::string header_of(const FileDescriptor* f) {
  return is_runtime_file(f) ? "kernel/proto/message.hpp" : file_stem(f) + ".pb.hpp";
}

// Nested messages are flattened: Outer.Inner becomes Outer_Inner (and Outer::Inner).
std::string flat_name(const Descriptor* d) {
  if (d->containing_type() == nullptr) return ident(d->name());
  return cat(flat_name(d->containing_type()), "_", d->name());
}

bool is_timestamp(const Descriptor* d) { return d->full_name() == "google.protobuf.Timestamp"; }

// The scalar kind held by a wrapper message, or nullptr.
const char* wrapper_kind(const Descriptor* d) {
  static const std::map<std::string, const char*, std::less<>> kinds = {
      {"google.protobuf.DoubleValue", "Double"}, {"google.protobuf.FloatValue", "Float"},
      {"google.protobuf.Int64Value", "Int64"},   {"google.protobuf.UInt64Value", "UInt64"},
      {"google.protobuf.Int32Value", "Int32"},   {"google.protobuf.UInt32Value", "UInt32"},
      {"google.protobuf.BoolValue", "Bool"},     {"google.protobuf.StringValue", "String"},
      {"google.protobuf.BytesValue", "Bytes"}};
  auto it = kinds.find(d->full_name());
  return it == kinds.end() ? nullptr : it->second;
}

std::string qualified(const Descriptor* d) {
  if (is_timestamp(d)) return "::sorvane::proto::Timestamp";
  if (wrapper_kind(d) != nullptr) {
    throw GenError(cat(d->full_name(), " is held as a bare optional value and cannot be used here"));
  }
  return cat("::", cpp_namespace(d->file()), "::", flat_name(d));
}

// ---- scalars ----

struct Scalar {
  const char* kind;  // struct in sorvane::proto::kind
  const char* cpp;   // member type
  const char* init;  // default member initialiser
  int wire;
};

Scalar scalar_of_kind(std::string_view kind) {
  static const std::map<std::string_view, Scalar> by_kind = {
      {"Double", {"Double", "double", " = 0", 1}},
      {"Float", {"Float", "float", " = 0", 5}},
      {"Int64", {"Int64", "::std::int64_t", " = 0", 0}},
      {"UInt64", {"UInt64", "::std::uint64_t", " = 0", 0}},
      {"Int32", {"Int32", "::std::int32_t", " = 0", 0}},
      {"Fixed64", {"Fixed64", "::std::uint64_t", " = 0", 1}},
      {"Fixed32", {"Fixed32", "::std::uint32_t", " = 0", 5}},
      {"Bool", {"Bool", "bool", " = false", 0}},
      {"String", {"String", "::std::string", "", 2}},
      {"Bytes", {"Bytes", "::sorvane::proto::Bytes", "", 2}},
      {"UInt32", {"UInt32", "::std::uint32_t", " = 0", 0}},
      {"Enum", {"Enum", "::std::int32_t", " = 0", 0}},
      {"SFixed32", {"SFixed32", "::std::int32_t", " = 0", 5}},
      {"SFixed64", {"SFixed64", "::std::int64_t", " = 0", 1}},
      {"SInt32", {"SInt32", "::std::int32_t", " = 0", 0}},
      {"SInt64", {"SInt64", "::std::int64_t", " = 0", 0}},
  };
  return by_kind.at(kind);
}

Scalar scalar_of(const FieldDescriptor* fd) {
  switch (fd->type()) {
    case FieldDescriptor::TYPE_DOUBLE: return scalar_of_kind("Double");
    case FieldDescriptor::TYPE_FLOAT: return scalar_of_kind("Float");
    case FieldDescriptor::TYPE_INT64: return scalar_of_kind("Int64");
    case FieldDescriptor::TYPE_UINT64: return scalar_of_kind("UInt64");
    case FieldDescriptor::TYPE_INT32: return scalar_of_kind("Int32");
    case FieldDescriptor::TYPE_FIXED64: return scalar_of_kind("Fixed64");
    case FieldDescriptor::TYPE_FIXED32: return scalar_of_kind("Fixed32");
    case FieldDescriptor::TYPE_BOOL: return scalar_of_kind("Bool");
    case FieldDescriptor::TYPE_STRING: return scalar_of_kind("String");
    case FieldDescriptor::TYPE_BYTES: return scalar_of_kind("Bytes");
    case FieldDescriptor::TYPE_UINT32: return scalar_of_kind("UInt32");
    case FieldDescriptor::TYPE_ENUM: return scalar_of_kind("Enum");
    case FieldDescriptor::TYPE_SFIXED32: return scalar_of_kind("SFixed32");
    case FieldDescriptor::TYPE_SFIXED64: return scalar_of_kind("SFixed64");
    case FieldDescriptor::TYPE_SINT32: return scalar_of_kind("SInt32");
    case FieldDescriptor::TYPE_SINT64: return scalar_of_kind("SInt64");
    default: break;
  }
  throw GenError(cat(fd->full_name(), ": groups are not supported"));
}

constexpr int kLengthDelimited = 2;

// The key's varint bytes as template arguments ("0x82, 0x01") and their count.
std::pair<std::string, std::size_t> key_bytes(int number, int wire) {
  std::uint64_t key = (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire);
  std::string out;
  std::size_t n = 0;
  do {
    std::uint8_t b = static_cast<std::uint8_t>(key & 0x7F);
    key >>= 7;
    if (key != 0) b |= 0x80;
    if (n++ != 0) out += ", ";
    out += "0x";
    text::append_hex(out, b, text::HexCase::upper);
  } while (key != 0);
  return {out, n};
}

// ---- field plans ----

enum class Shape { Implicit, Optional, Repeated, Map, Oneof };
enum class Cat { Scalar, Message, Wrapper };

struct FieldPlan {
  const FieldDescriptor* fd = nullptr;
  Shape shape = Shape::Implicit;
  Cat cat = Cat::Scalar;
  std::string kind;       // pk::<Kind> for scalars and wrappers
  std::string value_cpp;  // type of one value
  std::string init;       // default member initialiser of an implicit scalar
  bool packed = false;
  bool boxed = false;
  std::string member;       // member holding the field (the variant for oneof members)
  std::size_t alt = 0;      // variant alternative of a oneof member
  std::string frame_field;  // field name that decode failures report
  std::string key;          // key bytes
  std::size_t key_size = 0;
  // maps
  std::string map_key_kind, map_value_kind, map_key_cpp, map_value_cpp;
  const Descriptor* map_value_message = nullptr;
};

struct MessagePlan {
  const Descriptor* d = nullptr;
  std::string flat;
  std::string full_cpp;
  std::vector<FieldPlan> fields;  // by field number
};

std::string kind_ref(const std::string& kind) { return cat("pk::", kind); }

// Message-typed value edges that need the target complete where the holder is defined.
struct Graph {
  std::vector<const Descriptor*> messages;  // declaration order
  std::map<const Descriptor*, std::vector<const FieldDescriptor*>> value_edges;
  std::set<const FieldDescriptor*> boxed;
};

bool holds_by_value(const FieldDescriptor* fd) {
  if (fd->is_map()) return true;
  return fd->type() == FieldDescriptor::TYPE_MESSAGE && !fd->is_repeated();
}

const Descriptor* value_target(const FieldDescriptor* fd) {
  if (fd->is_map()) {
    const FieldDescriptor* value = fd->message_type()->map_value();
    return value->type() == FieldDescriptor::TYPE_MESSAGE ? value->message_type() : nullptr;
  }
  return fd->message_type();
}

bool is_map_entry(const Descriptor* d) { return d->map_key() != nullptr; }

void collect(const Descriptor* d, std::vector<const Descriptor*>& out) {
  if (is_map_entry(d)) return;
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) collect(d->nested_type(i), out);
}

Graph build_graph(const FileDescriptor* file) {
  Graph g;
  for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), g.messages);
  for (const Descriptor* d : g.messages) {
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* fd = d->field(i);
      if (!holds_by_value(fd)) continue;
      const Descriptor* target = value_target(fd);
      if (target != nullptr && target->file() == file) g.value_edges[d].push_back(fd);
    }
  }
  // Strongly connected components: an edge inside one is a recursion, held in a Box.
  std::map<const Descriptor*, int> index, low;
  std::set<const Descriptor*> on_stack;
  std::vector<const Descriptor*> stack;
  std::map<const Descriptor*, int> component;
  int counter = 0, components = 0;
  std::function<void(const Descriptor*)> connect = [&](const Descriptor* v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const FieldDescriptor* fd : g.value_edges[v]) {
      const Descriptor* w = value_target(fd);
      if (!index.count(w)) {
        connect(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] == index[v]) {
      const Descriptor* w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack.erase(w);
        component[w] = components;
      } while (w != v);
      ++components;
    }
  };
  for (const Descriptor* d : g.messages) {
    if (!index.count(d)) connect(d);
  }
  for (auto& [d, edges] : g.value_edges) {
    for (const FieldDescriptor* fd : edges) {
      if (component[d] != component[value_target(fd)]) continue;
      if (fd->is_map()) throw GenError(cat(fd->full_name(), ": a map value cannot hold its own message"));
      g.boxed.insert(fd);
    }
  }
  return g;
}

// Definition order: every type held by value is defined before its holder.
std::vector<const Descriptor*> definition_order(const Graph& g) {
  std::vector<const Descriptor*> order;
  std::set<const Descriptor*> done;
  std::function<void(const Descriptor*)> visit = [&](const Descriptor* d) {
    if (!done.insert(d).second) return;
    auto it = g.value_edges.find(d);
    if (it != g.value_edges.end()) {
      for (const FieldDescriptor* fd : it->second) {
        if (!g.boxed.count(fd)) visit(value_target(fd));
      }
    }
    order.push_back(d);
  };
  for (const Descriptor* d : g.messages) visit(d);
  return order;
}

FieldPlan plan_field(const FieldDescriptor* fd, const Graph& g) {
  FieldPlan p;
  p.fd = fd;
  p.member = ident(fd->name());
  p.frame_field = fd->name();
  p.boxed = g.boxed.count(fd) != 0;
  const OneofDescriptor* oneof = fd->real_containing_oneof();
  if (fd->is_map()) {
    p.shape = Shape::Map;
  } else if (fd->is_repeated()) {
    p.shape = Shape::Repeated;
  } else if (oneof != nullptr) {
    p.shape = Shape::Oneof;
    p.member = ident(oneof->name());
    p.frame_field = oneof->name();
    for (int i = 0; i < oneof->field_count(); ++i) {
      if (oneof->field(i) == fd) p.alt = static_cast<std::size_t>(i) + 1;
    }
  } else if (fd->has_presence() && fd->type() != FieldDescriptor::TYPE_MESSAGE) {
    p.shape = Shape::Optional;
  } else {
    p.shape = Shape::Implicit;
  }

  int wire;
  if (p.shape == Shape::Map) {
    const Descriptor* entry = fd->message_type();
    const FieldDescriptor* key = entry->map_key();
    const FieldDescriptor* value = entry->map_value();
    Scalar ks = scalar_of(key);
    p.map_key_kind = kind_ref(ks.kind);
    p.map_key_cpp = ks.cpp;
    if (value->type() == FieldDescriptor::TYPE_MESSAGE) {
      p.map_value_message = value->message_type();
      p.map_value_cpp = qualified(value->message_type());
      p.map_value_kind = cat("pk::Message<", p.map_value_cpp, ">");
    } else {
      Scalar vs = scalar_of(value);
      p.map_value_kind = kind_ref(vs.kind);
      p.map_value_cpp = vs.cpp;
    }
    p.cat = Cat::Message;
    wire = kLengthDelimited;
  } else if (fd->type() == FieldDescriptor::TYPE_MESSAGE) {
    const Descriptor* m = fd->message_type();
    if (const char* wk = wrapper_kind(m)) {
      Scalar s = scalar_of_kind(wk);
      p.cat = Cat::Wrapper;
      p.kind = kind_ref(s.kind);
      p.value_cpp = s.cpp;
    } else {
      p.cat = Cat::Message;
      p.value_cpp = qualified(m);
    }
    wire = kLengthDelimited;
  } else {
    Scalar s = scalar_of(fd);
    p.cat = Cat::Scalar;
    p.kind = kind_ref(s.kind);
    p.value_cpp = s.cpp;
    p.init = s.init;
    p.packed = p.shape == Shape::Repeated && fd->is_packed();
    wire = p.packed ? kLengthDelimited : s.wire;
  }
  auto [bytes, n] = key_bytes(fd->number(), wire);
  p.key = bytes;
  p.key_size = n;
  return p;
}

// The member type of a field, or of one oneof alternative.
std::string value_holder(const FieldPlan& p) {
  if (p.cat == Cat::Message && p.boxed) return cat("::sorvane::proto::Box<", p.value_cpp, ">");
  return p.value_cpp;
}

std::string member_type(const FieldPlan& p) {
  switch (p.shape) {
    case Shape::Implicit:
      if (p.cat == Cat::Scalar) return p.value_cpp;
      if (p.boxed) return value_holder(p);
      return cat("::std::optional<", p.value_cpp, ">");
    case Shape::Optional: return cat("::std::optional<", p.value_cpp, ">");
    case Shape::Repeated: return cat("::std::vector<", p.value_cpp, ">");
    case Shape::Map: return cat("::std::map<", p.map_key_cpp, ", ", p.map_value_cpp, ">");
    case Shape::Oneof: break;
  }
  throw GenError("oneof member has no member type of its own");
}

// ---- text ----

class Text {
 public:
  void line(const std::string& s = {}) {
    if (!s.empty()) {
      out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
      out_ += s;
    }
    out_ += '\n';
  }
  void open(const std::string& s) {
    line(s);
    ++depth_;
  }
  void close(const std::string& s = "}") {
    --depth_;
    line(s);
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
  int depth_ = 0;
};

void write_file(gp::compiler::GeneratorContext* context, const std::string& name, const std::string& text) {
  std::unique_ptr<gp::io::ZeroCopyOutputStream> stream(context->Open(name));
  gp::io::CodedOutputStream out(stream.get());
  out.WriteRaw(text.data(), static_cast<int>(text.size()));
}

// ---- header ----

void emit_enum(Text& t, const EnumDescriptor* e) {
  t.open(cat("struct ", ident(e->name()), " {"));
  for (int i = 0; i < e->value_count(); ++i) {
    const auto* v = e->value(i);
    t.line(cat("static constexpr ::std::int32_t ", ident(v->name()), " = ", std::to_string(v->number()), ";"));
  }
  t.close("};");
}

void emit_struct(Text& t, const MessagePlan& m) {
  const Descriptor* d = m.d;
  t.open(cat("struct ", m.flat, " {"));
  for (int i = 0; i < d->nested_type_count(); ++i) {
    const Descriptor* nested = d->nested_type(i);
    if (is_map_entry(nested)) continue;
    t.line(cat("using ", ident(nested->name()), " = ", flat_name(nested), ";"));
  }
  for (int i = 0; i < d->enum_type_count(); ++i) emit_enum(t, d->enum_type(i));

  std::set<const OneofDescriptor*> seen;
  for (const FieldPlan& f : m.fields) {
    if (f.shape != Shape::Oneof) {
      t.line(cat(member_type(f), " ", f.member, f.shape == Shape::Implicit ? f.init : "", ";"));
      continue;
    }
    const OneofDescriptor* oneof = f.fd->real_containing_oneof();
    if (!seen.insert(oneof).second) continue;
    std::string alts = "::std::monostate";
    for (int i = 0; i < oneof->field_count(); ++i) {
      for (const FieldPlan& g : m.fields) {
        if (g.fd == oneof->field(i)) alts += cat(", ", value_holder(g));
      }
    }
    t.line(cat("::std::variant<", alts, "> ", f.member, ";"));
  }
  for (const FieldPlan& f : m.fields) {
    if (f.shape == Shape::Oneof) {
      t.line(cat("static constexpr ::std::size_t k", camel(f.fd->name()), " = ", num(f.alt), ";"));
    }
  }
  t.line(cat("bool operator==(const ", m.flat, "&) const = default;"));
  t.close("};");
}

void emit_service(Text& t, const ServiceDescriptor* s) {
  static const std::set<std::string_view> taken = {"Request", "Response", "service", "method", "path",
                                                   "name", "full_name"};
  t.open(cat("struct ", ident(s->name()), " {"));
  t.line(cat("static constexpr ::std::string_view name = ", quoted(s->name()), ";"));
  t.line(cat("static constexpr ::std::string_view full_name = ", quoted(s->full_name()), ";"));
  for (int i = 0; i < s->method_count(); ++i) {
    const auto* method = s->method(i);
    std::string type = ident(method->name());
    if (taken.count(type)) type += "_";
    t.open(cat("struct ", type, " {"));
    t.line(cat("using Request = ", qualified(method->input_type()), ";"));
    t.line(cat("using Response = ", qualified(method->output_type()), ";"));
    t.line(cat("static constexpr ::std::string_view service = ", quoted(s->name()), ";"));
    t.line(cat("static constexpr ::std::string_view method = ", quoted(method->name()), ";"));
    t.line(cat("static constexpr ::std::string_view path = ", quoted(cat("/", s->full_name(), "/", method->name())),
               ";"));
    t.close("};");
  }
  t.close("};");
}

std::vector<MessagePlan> plan_messages(const Graph& g) {
  std::vector<MessagePlan> plans;
  for (const Descriptor* d : definition_order(g)) {
    MessagePlan m;
    m.d = d;
    m.flat = flat_name(d);
    m.full_cpp = qualified(d);
    for (int i = 0; i < d->field_count(); ++i) m.fields.push_back(plan_field(d->field(i), g));
    std::sort(m.fields.begin(), m.fields.end(),
              [](const FieldPlan& a, const FieldPlan& b) { return a.fd->number() < b.fd->number(); });
    plans.push_back(std::move(m));
  }
  return plans;
}

std::string generated_banner(const FileDescriptor* file) {
  return cat("// Generated by protoc-gen-sorvane from ", file->name(), ". Do not edit.");
}

std::string emit_header(const FileDescriptor* file, const std::vector<MessagePlan>& plans,
                        const std::vector<const Descriptor*>& declared) {
  Text t;
  t.line(generated_banner(file));
  t.line("#pragma once");
  t.line();
  t.line("#include \"kernel/proto/message.hpp\"");
  std::set<std::string> includes;
  for (int i = 0; i < file->dependency_count(); ++i) includes.insert(header_of(file->dependency(i)));
  includes.erase("kernel/proto/message.hpp");
  for (const auto& inc : includes) t.line(cat("#include \"", inc, "\""));
  t.line();
  t.line(cat("namespace ", cpp_namespace(file), " {"));
  t.line();
  for (const Descriptor* d : declared) t.line(cat("struct ", flat_name(d), ";"));
  if (!declared.empty()) t.line();
  for (int i = 0; i < file->enum_type_count(); ++i) {
    emit_enum(t, file->enum_type(i));
    t.line();
  }
  for (const MessagePlan& m : plans) {
    emit_struct(t, m);
    t.line();
  }
  for (const MessagePlan& m : plans) {
    t.line(cat("::std::size_t fields_size(const ", m.flat, "& m, ::sorvane::proto::SizeCache& c);"));
    t.line(cat("::std::uint8_t* write_fields(const ", m.flat,
               "& m, ::std::uint8_t* p, ::sorvane::proto::SizeCache& c);"));
    t.line(cat("bool merge_fields(::sorvane::proto::Reader& r, ", m.flat,
               "& m, const ::std::uint8_t* limit, int budget);"));
  }
  for (int i = 0; i < file->service_count(); ++i) {
    t.line();
    emit_service(t, file->service(i));
  }
  t.line();
  t.line(cat("}  // namespace ", cpp_namespace(file)));
  return t.str();
}

// ---- source ----

// Each file's codec table, gathered by the registry: message_codecs_<path>.
std::string codecs_function(const FileDescriptor* file) {
  std::string name = "message_codecs_";
  for (char ch : file_stem(file)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

std::string alt_ref(const FieldPlan& f) { return cat("::std::get<", num(f.alt), ">(m.", f.member, ")"); }

void emit_size(Text& t, const FieldPlan& f) {
  std::string x = cat("m.", f.member);
  std::string ks = num(f.key_size);
  switch (f.shape) {
    case Shape::Implicit:
      if (f.cat == Cat::Scalar) {
        t.line(cat("if (", f.kind, "::nonzero(", x, ")) n += ", ks, " + ", f.kind, "::size(", x, ");"));
      } else if (f.cat == Cat::Wrapper) {
        t.line(cat("if (", x, ") n += ", ks, " + pr::wrapper_size<", f.kind, ">(*", x, ");"));
      } else {
        t.line(cat("if (", x, ") n += ", ks, " + pr::message_size(*", x, ", c);"));
      }
      break;
    case Shape::Optional:
      t.line(cat("if (", x, ") n += ", ks, " + ", f.kind, "::size(*", x, ");"));
      break;
    case Shape::Repeated:
      if (f.cat == Cat::Message) {
        t.line(cat("n += pr::repeated_message_size(", x, ", ", ks, ", c);"));
      } else if (f.cat == Cat::Wrapper) {
        t.line(cat("n += pr::repeated_wrapper_size<", f.kind, ">(", x, ", ", ks, ");"));
      } else if (f.packed) {
        t.line(cat("if (!", x, ".empty()) n += ", ks, " + pr::packed_size<", f.kind, ">(", x, ", c);"));
      } else {
        t.line(cat("n += pr::unpacked_size<", f.kind, ">(", x, ", ", ks, ");"));
      }
      break;
    case Shape::Map:
      t.line(cat("n += pr::map_size<", f.map_key_kind, ", ", f.map_value_kind, ">(", x, ", ", ks, ", c);"));
      break;
    case Shape::Oneof: {
      std::string cond = cat("if (", x, ".index() == ", num(f.alt), ") ");
      if (f.cat == Cat::Scalar) {
        t.line(cat(cond, "n += ", ks, " + ", f.kind, "::size(", alt_ref(f), ");"));
      } else if (f.cat == Cat::Wrapper) {
        t.line(cat(cond, "n += ", ks, " + pr::wrapper_size<", f.kind, ">(", alt_ref(f), ");"));
      } else if (f.boxed) {
        t.open(cat(cond, "{"));
        t.line(cat("const auto& b = ", alt_ref(f), ";"));
        t.line(cat("n += ", ks, " + pr::message_size(b ? *b : pr::default_instance<", f.value_cpp, ">(), c);"));
        t.close();
      } else {
        t.line(cat(cond, "n += ", ks, " + pr::message_size(", alt_ref(f), ", c);"));
      }
      break;
    }
  }
}

// Every write goes through a helper that checks the room left before it
// writes (see SizeCache).
void emit_write(Text& t, const FieldPlan& f) {
  std::string x = cat("m.", f.member);
  auto field = [&](const std::string& value) {
    if (f.cat == Cat::Scalar) return cat("p = pr::write_field<", f.kind, ", ", f.key, ">(p, ", value, ", c);");
    if (f.cat == Cat::Wrapper) return cat("p = pr::write_wrapper<", f.kind, ", ", f.key, ">(p, ", value, ", c);");
    return cat("p = pr::write_message_field<", f.key, ">(p, ", value, ", c);");
  };
  switch (f.shape) {
    case Shape::Implicit:
      if (f.cat == Cat::Scalar) {
        t.line(cat("if (", f.kind, "::nonzero(", x, ")) ", field(x)));
      } else {
        t.line(cat("if (", x, ") ", field("*" + x)));
      }
      break;
    case Shape::Optional:
      t.line(cat("if (", x, ") ", field("*" + x)));
      break;
    case Shape::Repeated:
      if (f.cat == Cat::Message) {
        t.line(cat("p = pr::write_repeated_message<", f.key, ">(p, ", x, ", c);"));
      } else if (f.cat == Cat::Wrapper) {
        t.line(cat("p = pr::write_repeated_wrapper<", f.kind, ", ", f.key, ">(p, ", x, ", c);"));
      } else if (f.packed) {
        t.line(cat("if (!", x, ".empty()) p = pr::write_packed<", f.kind, ", ", f.key, ">(p, ", x, ", c);"));
      } else {
        t.line(cat("p = pr::write_unpacked<", f.kind, ", ", f.key, ">(p, ", x, ", c);"));
      }
      break;
    case Shape::Map:
      t.line(cat("p = pr::write_map<", f.map_key_kind, ", ", f.map_value_kind, ", ", f.key, ">(p, ", x, ", c);"));
      break;
    case Shape::Oneof: {
      std::string cond = cat("if (", x, ".index() == ", num(f.alt), ") ");
      if (f.cat == Cat::Message && f.boxed) {
        t.open(cat(cond, "{"));
        t.line(cat("const auto& b = ", alt_ref(f), ";"));
        t.line(field(cat("b ? *b : pr::default_instance<", f.value_cpp, ">()")));
        t.close();
      } else {
        t.line(cat(cond, field(alt_ref(f))));
      }
      break;
    }
  }
}

void emit_merge(Text& t, const MessagePlan& m, const FieldPlan& f) {
  std::string x = cat("m.", f.member);
  std::string fail = cat(") return r.push(", quoted(m.d->name()), ", ", quoted(f.frame_field), ");");
  t.open(cat("case ", num(static_cast<std::uint64_t>(f.fd->number())), ": {"));
  switch (f.shape) {
    case Shape::Implicit:
      if (f.cat == Cat::Scalar) {
        t.line(cat("if (!pr::read_field<", f.kind, ">(r, wt, ", x, ")", fail));
      } else {
        t.line(cat("if (!", x, ") ", x, ".emplace();"));
        if (f.cat == Cat::Wrapper) {
          t.line(cat("if (!pr::merge_wrapper<", f.kind, ">(r, wt, *", x, ", budget)", fail));
        } else {
          t.line(cat("if (!pr::merge_message(r, wt, *", x, ", budget)", fail));
        }
      }
      break;
    case Shape::Optional:
      t.line(cat("if (!pr::read_field<", f.kind, ">(r, wt, ", x, ".emplace())", fail));
      break;
    case Shape::Repeated:
      if (f.cat == Cat::Message) {
        t.line(cat("if (!pr::merge_message(r, wt, ", x, ".emplace_back(), budget)", fail));
      } else if (f.cat == Cat::Wrapper) {
        t.line(cat(f.value_cpp, " v{};"));
        t.line(cat("if (!pr::merge_wrapper<", f.kind, ">(r, wt, v, budget)", fail));
        t.line(cat(x, ".push_back(::std::move(v));"));
      } else {
        t.line(cat("if (!pr::read_repeated<", f.kind, ">(r, wt, ", x, ")", fail));
      }
      break;
    case Shape::Map:
      t.line(cat("if (!pr::read_map_entry<", f.map_key_kind, ", ", f.map_value_kind, ">(r, wt, ", x, ", budget)",
                 fail));
      break;
    case Shape::Oneof: {
      std::string alt = num(f.alt);
      if (f.cat == Cat::Scalar) {
        t.line(cat("if (!pr::read_field<", f.kind, ">(r, wt, ", x, ".emplace<", alt, ">())", fail));
        break;
      }
      // A member arriving again merges into the one held; another member starts afresh.
      t.line(cat("if (", x, ".index() != ", alt, ") ", x, ".emplace<", alt, ">();"));
      if (f.cat == Cat::Wrapper) {
        t.line(cat("if (!pr::merge_wrapper<", f.kind, ">(r, wt, ", alt_ref(f), ", budget)", fail));
      } else if (f.boxed) {
        t.line(cat("auto& b = ", alt_ref(f), ";"));
        t.line("if (!b) b.emplace();");
        t.line(cat("if (!pr::merge_message(r, wt, *b, budget)", fail));
      } else {
        t.line(cat("if (!pr::merge_message(r, wt, ", alt_ref(f), ", budget)", fail));
      }
      break;
    }
  }
  t.line("break;");
  t.close();
}

std::string emit_source(const FileDescriptor* file, const std::vector<MessagePlan>& plans) {
  Text t;
  t.line(generated_banner(file));
  t.line(cat("#include \"", header_of(file), "\""));
  t.line();
  t.line("#include \"kernel/proto/codec.hpp\"");
  t.line("#include \"kernel/proto/registry.hpp\"");
  t.line();
  t.line(cat("namespace ", cpp_namespace(file), " {"));
  if (!plans.empty()) {
    t.line();
    t.line("namespace pr = ::sorvane::proto;");
    t.line("namespace pk = ::sorvane::proto::kind;");
  }
  for (const MessagePlan& m : plans) {
    bool empty = m.fields.empty();
    t.line();
    t.open(cat("::std::size_t fields_size(", empty ? "const " + m.flat + "&" : "const " + m.flat + "& m",
               ", [[maybe_unused]] pr::SizeCache& c) {"));
    if (empty) {
      t.line("return 0;");
    } else {
      t.line("::std::size_t n = 0;");
      for (const FieldPlan& f : m.fields) emit_size(t, f);
      t.line("return n;");
    }
    t.close();
    t.line();
    t.open(cat("::std::uint8_t* write_fields(", empty ? "const " + m.flat + "&" : "const " + m.flat + "& m",
               ", ::std::uint8_t* p, [[maybe_unused]] pr::SizeCache& c) {"));
    for (const FieldPlan& f : m.fields) emit_write(t, f);
    t.line("return p;");
    t.close();
    t.line();
    t.open(cat("bool merge_fields(pr::Reader& r, ", empty ? m.flat + "&" : m.flat + "& m",
               ", const ::std::uint8_t* limit, int budget) {"));
    t.open("while (r.pos() < limit) {");
    t.line("::std::uint32_t field = 0;");
    t.line("pr::WireType wt{};");
    t.line("if (!r.read_key(field, wt)) return false;");
    t.open("switch (field) {");
    for (const FieldPlan& f : m.fields) emit_merge(t, m, f);
    t.line("default:");
    t.line("  if (!r.skip_field(wt, field, budget)) return false;");
    t.close();
    t.close();
    t.line("return true;");
    t.close();
  }
  t.line();
  t.line("namespace {");
  t.line();
  if (plans.empty()) {
    t.line("const ::std::span<const ::sorvane::proto::MessageCodec> kCodecs{};");
  } else {
    t.open("const ::sorvane::proto::MessageCodec kCodecs[] = {");
    for (const MessagePlan& m : plans) {
      t.line(cat("{", quoted(m.d->full_name()), ", &::sorvane::proto::message_ops<", m.full_cpp, ">},"));
    }
    t.close("};");
  }
  t.line();
  t.line("}  // namespace");
  t.line();
  t.line(cat("::std::span<const ::sorvane::proto::MessageCodec> ", codecs_function(file), "() { return kCodecs; }"));
  t.line();
  t.line(cat("}  // namespace ", cpp_namespace(file)));
  return t.str();
}

void check_file(const FileDescriptor* file) {
  if (file->syntax() != FileDescriptor::SYNTAX_PROTO3) {
    throw GenError(cat(file->name(), ": only proto3 files are supported"));
  }
  for (int i = 0; i < file->service_count(); ++i) {
    const ServiceDescriptor* s = file->service(i);
    for (int j = 0; j < s->method_count(); ++j) {
      const auto* method = s->method(j);
      if (method->client_streaming() || method->server_streaming()) {
        throw GenError(cat(method->full_name(), ": streaming methods are not supported"));
      }
    }
  }
}

void generate_file(const FileDescriptor* file, gp::compiler::GeneratorContext* context) {
  std::string stem = file_stem(file);
  if (is_runtime_file(file)) {
    std::string banner = generated_banner(file);
    write_file(context, stem + ".pb.hpp",
               cat(banner, "\n// Held by the runtime: see kernel/proto/message.hpp.\n#pragma once\n\n",
                   "#include \"kernel/proto/message.hpp\"\n"));
    write_file(context, stem + ".pb.cpp", cat(banner, "\n#include \"", stem, ".pb.hpp\"\n"));
    return;
  }
  check_file(file);
  Graph g = build_graph(file);
  std::vector<MessagePlan> plans = plan_messages(g);
  write_file(context, stem + ".pb.hpp", emit_header(file, plans, g.messages));
  write_file(context, stem + ".pb.cpp", emit_source(file, plans));
}

std::map<std::string, std::string> parse_parameter(const std::string& parameter) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < parameter.size()) {
    std::size_t end = parameter.find(',', start);
    if (end == std::string::npos) end = parameter.size();
    std::string item = parameter.substr(start, end - start);
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) throw GenError(cat("unknown parameter: ", item));
    out[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  for (const auto& [k, v] : out) {
    if (k != "registry" && k != "registry_namespace") throw GenError(cat("unknown parameter: ", k));
  }
  return out;
}

void generate_registry(const std::string& stem, const std::string& ns,
                       const std::vector<const FileDescriptor*>& files,
                       gp::compiler::GeneratorContext* context) {
  Text h;
  h.line("// Generated by protoc-gen-sorvane. Do not edit.");
  h.line("#pragma once");
  h.line();
  h.line("#include <cstdint>");
  h.line("#include <optional>");
  h.line("#include <span>");
  h.line("#include <string_view>");
  h.line();
  h.line("#include \"kernel/proto/registry.hpp\"");
  h.line();
  h.line(cat("namespace ", ns, " {"));
  h.line();
  h.line("// Every generated message, sorted by full name.");
  h.line("::std::span<const ::sorvane::proto::MessageCodec> message_codecs();");
  h.line();
  h.line("// Decodes the bytes as the named message (\"sorvane.v1.LoginResponse\") and encodes");
  h.line("// what was read; nullopt when no message has that name.");
  h.line("::std::optional<::sorvane::proto::ReencodeResult> decode_any(");
  h.line("    ::std::string_view message_name, ::std::span<const ::std::uint8_t> bytes);");
  h.line();
  h.line(cat("}  // namespace ", ns));

  Text s;
  s.line("// Generated by protoc-gen-sorvane. Do not edit.");
  s.line(cat("#include \"", stem, ".pb.hpp\""));
  s.line();
  s.line("#include <algorithm>");
  s.line("#include <vector>");
  s.line();
  std::vector<const FileDescriptor*> parts;
  for (const FileDescriptor* f : files) {
    if (!is_runtime_file(f)) parts.push_back(f);
  }
  for (const FileDescriptor* f : parts) {
    s.line(cat("namespace ", cpp_namespace(f), " {"));
    s.line(cat("::std::span<const ::sorvane::proto::MessageCodec> ", codecs_function(f), "();"));
    s.line("}");
  }
  s.line();
  s.line(cat("namespace ", ns, " {"));
  s.line();
  s.open("::std::span<const ::sorvane::proto::MessageCodec> message_codecs() {");
  s.open("static const ::std::vector<::sorvane::proto::MessageCodec> all = [] {");
  s.line("::std::vector<::sorvane::proto::MessageCodec> v;");
  if (!parts.empty()) {
    s.open("for (auto part : {");
    for (const FileDescriptor* f : parts) s.line(cat("::", cpp_namespace(f), "::", codecs_function(f), "(),"));
    s.close("}) {");
    s.line("  v.insert(v.end(), part.begin(), part.end());");
    s.line("}");
  }
  s.line("::std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.full_name < b.full_name; });");
  s.line("return v;");
  s.close("}();");
  s.line("return all;");
  s.close();
  s.line();
  s.line("::std::optional<::sorvane::proto::ReencodeResult> decode_any(");
  s.open("    ::std::string_view message_name, ::std::span<const ::std::uint8_t> bytes) {");
  s.line("auto codecs = message_codecs();");
  s.line("auto it = ::std::lower_bound(codecs.begin(), codecs.end(), message_name,");
  s.line("    [](const ::sorvane::proto::MessageCodec& c, ::std::string_view n) { return c.full_name < n; });");
  s.line("if (it == codecs.end() || it->full_name != message_name) return ::std::nullopt;");
  s.line("return it->reencode(bytes);");
  s.close();
  s.line();
  s.line(cat("}  // namespace ", ns));

  write_file(context, stem + ".pb.hpp", h.str());
  write_file(context, stem + ".pb.cpp", s.str());
}

}  // namespace

bool Generator::Generate(const FileDescriptor* file, const std::string& parameter,
                         gp::compiler::GeneratorContext* context, std::string* error) const {
  return GenerateAll({file}, parameter, context, error);
}

bool Generator::GenerateAll(const std::vector<const FileDescriptor*>& files, const std::string& parameter,
                            gp::compiler::GeneratorContext* context, std::string* error) const {
  try {
    auto params = parse_parameter(parameter);
    for (const FileDescriptor* file : files) generate_file(file, context);
    if (auto it = params.find("registry"); it != params.end()) {
      auto ns = params.find("registry_namespace");
      if (ns == params.end()) throw GenError("registry needs registry_namespace");
      // Given with dots: protoc splits its out-parameter at the first colon.
      std::string cpp_ns;
      for (char ch : ns->second) {
        if (ch == '.') cpp_ns += "::";
        else cpp_ns += ch;
      }
      generate_registry(it->second, cpp_ns, files, context);
    }
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace sorvane::protogen

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kernel/json/errors.hpp"
#include "kernel/json/text.hpp"
#include "kernel/json/value.hpp"

namespace sorvane::json {

// Failures show values as text.
void PrintTo(const Value& v, std::ostream* os) { *os << to_text(v); }

namespace {

std::string parse_error(std::string_view text) {
  auto v = parse(text);
  if (v) return "ok";
  return v.error().text();
}

TEST(JsonParse, SyntaxErrorsNameThePlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru,", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-1e999", "number out of range at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      // Bytes that are not UTF-8: refused inside strings, unexpected elsewhere.
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xff", "EOF while parsing a string at line 1 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"[1]\xff", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonParse, NestingLimit) {
  // 128 levels read; the 129th fails at its bracket.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string ok_objects;
  for (int i = 0; i < 128; ++i) ok_objects += R"({"a":)";
  ok_objects += "0" + std::string(128, '}');
  EXPECT_TRUE(parse(ok_objects).has_value());
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  // Hostile depth fails at the limit, long before the end of the text.
  std::string hostile(1'000'000, '{');
  EXPECT_EQ(parse_error(hostile), "key must be a string at line 1 column 2");
  std::string hostile_arrays(1'000'000, '[');
  EXPECT_EQ(parse_error(hostile_arrays), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, NumbersKeepTheirForm) {
  struct Case {
    const char* text;
    Kind kind;
    double value;
  };
  const Case cases[] = {
      {"0", Kind::u64, 0},
      {"5", Kind::u64, 5},
      {"-5", Kind::i64, -5},
      {"5.0", Kind::f64, 5},
      {"1e3", Kind::f64, 1000},
      {"1E2", Kind::f64, 100},
      {"-0", Kind::u64, 0},
      {"-0.0", Kind::f64, 0},
      {"-0.5", Kind::f64, -0.5},
      {"18446744073709551615", Kind::u64, 18446744073709551615.0},
      {"18446744073709551616", Kind::f64, 18446744073709551616.0},
      {"-9223372036854775808", Kind::i64, -9223372036854775808.0},
      {"-9223372036854775809", Kind::f64, -9223372036854775809.0},
      {"1e-400", Kind::f64, 0},
      {"0.1", Kind::f64, 0.1},
      {"123456789012345678901234567890", Kind::f64, 1.2345678901234568e29},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(v->number_as_f64(), c.value) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  EXPECT_TRUE(std::signbit(parse("-0.0")->as_f64()));
}

TEST(JsonParse, StringsAndEscapes) {
  auto v = parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00é")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9");
  EXPECT_EQ(parse(R"("\u0000")")->as_string(), std::string(1, '\0'));
}

TEST(JsonParse, ObjectsSortKeysAndKeepTheLastRepeat) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"B":4,"_":5})");
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o.members()[0].first, "B");
  EXPECT_EQ(o.members()[1].first, "_");
  EXPECT_EQ(o.members()[2].first, "a");
  EXPECT_EQ(*o.find("b"), Value(3));
  EXPECT_EQ(to_text(*v), R"({"B":4,"_":5,"a":2,"b":3})");
}

TEST(JsonValue, ObjectEditsKeepOrder) {
  Object o;
  o["z"] = Value(1);
  o.insert_or_assign("a", Value("x"));
  o["m"] = Value(true);
  o.insert_or_assign("a", Value("y"));
  EXPECT_EQ(to_text(Value(o)), R"({"a":"y","m":true,"z":1})");
  EXPECT_TRUE(o.erase("m"));
  EXPECT_FALSE(o.erase("m"));
  EXPECT_EQ(to_text(Value(o)), R"({"a":"y","z":1})");
  EXPECT_EQ(Value(-3).kind(), Kind::i64);
  EXPECT_EQ(Value(3).kind(), Kind::u64);
  EXPECT_NE(Value(3), Value(3.0));
}

TEST(JsonValue, EveryKindSurvivesCopiesAndMoves) {
  // Values on both sides of each storage boundary: integers inline and
  // boxed, texts inline (up to five bytes) and in a block.
  const Value values[] = {
      Value(),
      Value(false),
      Value(true),
      Value(std::uint64_t{0}),
      Value((std::uint64_t{1} << 48) - 1),
      Value(std::uint64_t{1} << 48),
      Value(UINT64_MAX),
      Value(std::int64_t{-1}),
      Value(-(std::int64_t{1} << 47)),
      Value(-(std::int64_t{1} << 47) - 1),
      Value(INT64_MIN),
      Value(-0.0),
      Value(0.1),
      Value(-std::numeric_limits<double>::infinity()),
      Value(""),
      Value(std::string("a\0bcd", 5)),
      Value("abcdef"),
      Value(std::string(1000, 'x')),
      Value(Array{Value(1), Value("long enough"), Value(Array{})}),
      Value(Object::from_members({{"key with length", Value(UINT64_MAX)}, {"k", Value(Object{})}})),
  };
  const std::string texts[] = {
      "null", "false", "true", "0", "281474976710655", "281474976710656", "18446744073709551615", "-1",
      "-140737488355328", "-140737488355329", "-9223372036854775808", "-0.0", "0.1", "null", R"("")",
      R"("a\u0000bcd")", R"("abcdef")", "\"" + std::string(1000, 'x') + "\"", R"([1,"long enough",[]])",
      R"({"k":{},"key with length":18446744073709551615})",
  };
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const Value& v = values[i];
    Value copy = v;
    EXPECT_EQ(copy, v) << texts[i];
    Value moved = std::move(copy);
    EXPECT_EQ(moved, v) << texts[i];
    EXPECT_TRUE(copy.is_null());
    EXPECT_EQ(to_text(v), texts[i]);
    if (v.kind() != Kind::f64 || std::isfinite(v.as_f64())) {
      EXPECT_EQ(parse(texts[i]), v) << texts[i];
    }
    for (std::size_t j = 0; j < std::size(values); ++j) {
      if (j != i) EXPECT_NE(values[j], v) << texts[i] << " against " << texts[j];
    }
  }
  EXPECT_EQ(Value(UINT64_MAX).as_u64(), UINT64_MAX);
  EXPECT_EQ(Value(INT64_MIN).as_i64(), INT64_MIN);
  EXPECT_EQ(Value(-(std::int64_t{1} << 47)).as_i64(), -(std::int64_t{1} << 47));
  EXPECT_TRUE(std::isnan(Value(std::nan("")).as_f64()));
  EXPECT_EQ(Value(-std::nan("7")).kind(), Kind::f64);
}

TEST(JsonParse, LongContainersReadWhole) {
  // Past the point where a container moves to a block of its own.
  std::string array = "[";
  std::string object = "{";
  for (int i = 0; i < 5000; ++i) {
    array += (i ? "," : "") + std::to_string(i);
    // Keys descend, and every tenth is written again later with another value.
    object += (i ? ",\"k" : "\"k") + std::to_string(100000 - i) + "\":" + std::to_string(i);
    if (i % 10 == 0) object += ",\"k" + std::to_string(100000 - i / 2) + "\":\"again\"";
  }
  array += "]";
  object += "}";
  auto a = parse(array);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->as_array().size(), 5000u);
  EXPECT_EQ(a->as_array().capacity(), 5000u);
  for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(a->as_array()[i].as_u64(), i);
  EXPECT_EQ(to_text(*a), array);

  auto o = parse(R"({"outer":[)" + object + "," + array + "]}");
  ASSERT_TRUE(o);
  const Object& inner = o->find("outer")->as_array()[0].as_object();
  ASSERT_EQ(inner.size(), 5000u);
  for (std::size_t i = 1; i < inner.size(); ++i) {
    ASSERT_LT(inner.members()[i - 1].first.view(), inner.members()[i].first.view());
  }
  EXPECT_EQ(*inner.find("k100000"), Value("again"));
  EXPECT_EQ(*inner.find("k99999"), Value(1));
  EXPECT_EQ(*inner.find("k97505"), Value("again"));
  EXPECT_EQ(*inner.find("k97500"), Value(2500));
  EXPECT_EQ(*inner.find("k95001"), Value(4999));
  EXPECT_EQ(o->find("outer")->as_array()[1], *a);
}

TEST(JsonValue, ArraysGrowAndShrink) {
  Array a;
  for (int i = 0; i < 100; ++i) a.emplace_back(std::string(i % 7, 'x'));
  Array b = a;
  EXPECT_EQ(b, a);
  a.pop_back();
  EXPECT_NE(b, a);
  a.shrink_to_fit();
  EXPECT_EQ(a.capacity(), 99u);
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(to_text(Value(b)).size(), 100 * 3 + 3 * 99 - 2 + 1);
}

TEST(JsonValue, SmallBlocksAcrossThreads) {
  // One-item containers, short texts and wide integers live in shared
  // slabs: made on some threads, checked and freed on others, in an order
  // that leaves slabs partly used.
  constexpr int kThreads = 4;
  constexpr int kEach = 6000;
  auto make = [](int t, int i) {
    return Value(Array{Value(Array{Value(i)}),
                       Value(Object::from_members({{"k", Value(std::string(6 + i % 20, 'a' + t))}})),
                       Value(UINT64_MAX - static_cast<std::uint64_t>(i))});
  };
  std::vector<std::vector<Value>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(make(t, i));
      for (int i = 0; i < kEach; i += 2) made[t][i] = Value();
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    // Each thread checks and frees another's values while making more.
    threads.emplace_back([&, t] {
      std::vector<Value>& theirs = made[(t + 1) % kThreads];
      std::vector<Value> mine;
      for (int i = 0; i < kEach; ++i) {
        if (i % 2 == 1) {
          EXPECT_EQ(theirs[i], make((t + 1) % kThreads, i));
          theirs[i] = Value();
        }
        mine.push_back(make(t, i));
      }
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(mine[i], make(t, i));
    });
  }
  for (auto& th : threads) th.join();
}

TEST(JsonWrite, FloatsTakeTheShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {5.0, "5.0"},       {20.0, "20.0"},     {0.1, "0.1"},         {-2.5, "-2.5"},
      {0.0, "0.0"},       {-0.0, "-0.0"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e20, "1e20"},     {1.5e20, "1.5e20"},   {0.0001, "0.0001"},
      {1e-5, "0.00001"},  {1e-6, "1e-6"},     {1.25e-7, "1.25e-7"}, {123456.789, "123456.789"},
      {NAN, "null"},      {INFINITY, "null"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(Value(c.value)), c.text) << c.text;
}

TEST(JsonWrite, StringsAreEscaped) {
  EXPECT_EQ(to_text(Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 17))),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\"");
  // Bytes that are not UTF-8 cannot stand in JSON text.
  EXPECT_EQ(to_text(Value(std::string("a\xff" "b\xc3"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonWrite, CompactAndPretty) {
  auto v = parse(R"({"b":[1,{"c":null},[]],"a":{},"s":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v), R"({"a":{},"b":[1,{"c":null},[]],"s":"x"})");
  EXPECT_EQ(to_text(*v, Style::pretty),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"s\": \"x\"\n"
            "}");
  // What is written reads back the same.
  EXPECT_EQ(parse(to_text(*v, Style::pretty)), *v);
}

TEST(JsonWrite, CompactTextKeepsItsTokens) {
  // Keys stay in their order and every token as written; only the white
  // space between tokens goes.
  EXPECT_EQ(compact("{ \"b\" :\r\n [1 ,\t\"a \\\" \\\\\" , 1.50e0, {} ] ,\n\"a\":\"\\u00e9\" }\n"),
            R"({"b":[1,"a \" \\",1.50e0,{}],"a":"\u00e9"})");
  EXPECT_EQ(compact(" 7 "), "7");
  EXPECT_EQ(compact("[1,\n").error().text(), "EOF while parsing a value at line 2 column 0");
}

TEST(JsonErrors, Descriptions) {
  EXPECT_EQ(unexpected(Value()), "null");
  EXPECT_EQ(unexpected(Value(false)), "boolean `false`");
  EXPECT_EQ(unexpected(Value(-5)), "integer `-5`");
  EXPECT_EQ(unexpected(Value(5.0)), "floating point `5.0`");
  EXPECT_EQ(unexpected(Value(1e20)), "floating point `100000000000000000000.0`");
  EXPECT_EQ(unexpected(Value(1e-7)), "floating point `0.0000001`");
  EXPECT_EQ(unexpected(Value("a\"b\\c\n\x01")), R"(string "a\"b\\c\n\u{1}")");
  EXPECT_EQ(unexpected(Value(Array{})), "sequence");
  EXPECT_EQ(unexpected(Value(Object{})), "map");
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_field("x", one), "unknown field `x`, expected `a`");
  EXPECT_EQ(unknown_field("x", two), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

}  // namespace
}  // namespace sorvane::json

#include "kernel/logging/line.hpp"

#include "kernel/json/text.hpp"

namespace sorvane::logging {
namespace {

void append_digits(std::string& out, long long value, int width) {
  char buf[24];
  int n = 0;
  bool negative = value < 0;
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(buf[--n]);
}

void append_field(std::string& out, const Field& field) {
  out.push_back(',');
  json::append_quoted(out, field.name);
  out.push_back(':');
  const FieldValue& v = field.value;
  switch (v.kind()) {
    case FieldValue::Kind::text:
    case FieldValue::Kind::debug:
      json::append_quoted(out, v.text());
      break;
    case FieldValue::Kind::i64: append_digits(out, v.i64(), 1); break;
    case FieldValue::Kind::u64: out += std::to_string(v.u64()); break;
    case FieldValue::Kind::boolean: out += v.boolean() ? "true" : "false"; break;
    case FieldValue::Kind::f64: json::append_f64(out, v.f64()); break;
  }
}

}  // namespace

void append_timestamp(std::string& out, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto us = floor<microseconds>(at);
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> time{us - day};
  append_digits(out, static_cast<int>(ymd.year()), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  append_digits(out, time.hours().count(), 2);
  out.push_back(':');
  append_digits(out, time.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, time.seconds().count(), 2);
  out.push_back('.');
  append_digits(out, time.subseconds().count(), 6);
  out.push_back('Z');
}

std::string format_line(std::chrono::system_clock::time_point at, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> head, std::span<const Field> tail) {
  std::string out;
  out.reserve(160 + message.size() + target.size());
  out += "{\"timestamp\":\"";
  append_timestamp(out, at);
  out += "\",\"level\":\"";
  out += level_text(level);
  out += "\",\"fields\":{\"message\":";
  json::append_quoted(out, message);
  for (const Field& f : head) append_field(out, f);
  for (const Field& f : tail) append_field(out, f);
  out += "},\"target\":";
  json::append_quoted(out, target);
  out += "}\n";
  return out;
}

}  // namespace sorvane::logging

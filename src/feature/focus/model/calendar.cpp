#include "feature/focus/model/calendar.hpp"

#include <charconv>
#include <cstdio>

namespace sorvane::focus {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

unsigned days_in_month(std::int32_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[m - 1];
}

void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

// Reads exactly `n` digits at `pos`.
bool read_fixed(std::string_view s, std::size_t& pos, std::size_t n, std::int64_t& out) {
  if (pos + n > s.size()) return false;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

}  // namespace

std::int64_t days_from_date(Date d) {
  // Howard Hinnant's days_from_civil, over 64-bit years.
  std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const unsigned m = d.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date date_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Date{static_cast<std::int32_t>(y + (m <= 2 ? 1 : 0)), static_cast<std::uint8_t>(m),
              static_cast<std::uint8_t>(d)};
}

bool is_valid_date(std::int32_t year, unsigned month, unsigned day) {
  if (year < kMinYear || year > kMaxYear) return false;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= days_in_month(year, month);
}

bool days_representable(std::int64_t days) {
  static const std::int64_t kFirst = days_from_date(Date{kMinYear, 1, 1});
  static const std::int64_t kLast = days_from_date(Date{kMaxYear, 12, 31});
  return days >= kFirst && days <= kLast;
}

std::string format_date(Date d) {
  std::string out;
  if (d.year >= 0 && d.year <= 9999) {
    append_padded(out, d.year, 4);
  } else {
    out += d.year < 0 ? '-' : '+';
    append_padded(out, d.year < 0 ? -static_cast<std::int64_t>(d.year) : d.year, 4);
  }
  out += '-';
  append_padded(out, d.month, 2);
  out += '-';
  append_padded(out, d.day, 2);
  return out;
}

std::optional<Date> parse_date(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  auto digits = [&](std::size_t max, std::int64_t& out) {
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && pos - start < max && s[pos] >= '0' && s[pos] <= '9') {
      out = out * 10 + (s[pos] - '0');
      ++pos;
    }
    return pos > start;
  };
  std::int64_t y, m, d;
  if (!digits(9, y)) return std::nullopt;
  if (pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(2, m)) return std::nullopt;
  if (pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(2, d)) return std::nullopt;
  if (pos != s.size()) return std::nullopt;
  if (negative) y = -y;
  if (y < kMinYear || y > kMaxYear) return std::nullopt;
  if (!is_valid_date(static_cast<std::int32_t>(y), static_cast<unsigned>(m), static_cast<unsigned>(d))) {
    return std::nullopt;
  }
  return Date{static_cast<std::int32_t>(y), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

UtcInstant instant_from_millis(std::int64_t ms) {
  const std::int64_t s = floor_div(ms, 1000);
  return UtcInstant{s, static_cast<std::uint32_t>((ms - s * 1000) * 1'000'000)};
}

bool instant_representable(UtcInstant t) { return days_representable(floor_div(t.seconds, kSecondsPerDay)); }

std::optional<std::string> format_utc(UtcInstant t) {
  const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
  if (!days_representable(days)) return std::nullopt;
  const std::int64_t sod = t.seconds - days * kSecondsPerDay;
  std::string out = format_date(date_from_days(days));
  out += 'T';
  append_padded(out, sod / 3600, 2);
  out += ':';
  append_padded(out, sod / 60 % 60, 2);
  out += ':';
  append_padded(out, sod % 60, 2);
  out += '.';
  append_padded(out, t.nanos / 1'000'000, 3);
  out += 'Z';
  return out;
}

std::optional<std::string> format_local_label(std::int64_t local_ms, bool with_hour) {
  const UtcInstant t = instant_from_millis(local_ms);
  const std::int64_t days = floor_div(t.seconds, kSecondsPerDay);
  if (!days_representable(days)) return std::nullopt;
  std::string out = format_date(date_from_days(days));
  if (with_hour) {
    out += ' ';
    append_padded(out, (t.seconds - days * kSecondsPerDay) / 3600, 2);
  }
  return out;
}

std::expected<UtcInstant, std::string> parse_rfc3339(std::string_view s) {
  const std::string invalid = "input contains invalid characters";
  const std::string short_input = "premature end of input";
  const std::string out_of_range = "input is out of range";
  std::size_t pos = 0;
  std::int64_t y, mo, d, h, mi, sec;
  auto need = [&](std::size_t n, std::int64_t& out) -> std::expected<void, std::string> {
    if (pos + n > s.size()) {
      // Digits so far but too few of them read as a short input.
      for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::unexpected(invalid);
      }
      return std::unexpected(short_input);
    }
    if (!read_fixed(s, pos, n, out)) return std::unexpected(invalid);
    return {};
  };
  auto sep = [&](auto accept) -> std::expected<void, std::string> {
    if (pos >= s.size()) return std::unexpected(short_input);
    if (!accept(s[pos])) return std::unexpected(invalid);
    ++pos;
    return {};
  };
  auto is = [](char want) { return [want](char c) { return c == want; }; };
  if (auto r = need(4, y); !r) return std::unexpected(r.error());
  if (auto r = sep(is('-')); !r) return std::unexpected(r.error());
  if (auto r = need(2, mo); !r) return std::unexpected(r.error());
  if (auto r = sep(is('-')); !r) return std::unexpected(r.error());
  if (auto r = need(2, d); !r) return std::unexpected(r.error());
  if (auto r = sep([](char c) { return c == 'T' || c == 't' || c == ' '; }); !r) return std::unexpected(r.error());
  if (auto r = need(2, h); !r) return std::unexpected(r.error());
  if (auto r = sep(is(':')); !r) return std::unexpected(r.error());
  if (auto r = need(2, mi); !r) return std::unexpected(r.error());
  if (auto r = sep(is(':')); !r) return std::unexpected(r.error());
  if (auto r = need(2, sec); !r) return std::unexpected(r.error());
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::unexpected(pos >= s.size() ? short_input : invalid);
  }
  if (pos >= s.size()) return std::unexpected(short_input);
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool neg = s[pos++] == '-';
    std::int64_t oh, om;
    if (auto r = need(2, oh); !r) return std::unexpected(r.error());
    if (auto r = sep(is(':')); !r) return std::unexpected(r.error());
    if (auto r = need(2, om); !r) return std::unexpected(r.error());
    if (oh > 23 || om > 59) return std::unexpected(out_of_range);
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return std::unexpected(invalid);
  }
  if (pos != s.size()) return std::unexpected("trailing input");
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::unexpected(out_of_range);
  if (!is_valid_date(static_cast<std::int32_t>(y), static_cast<unsigned>(mo), static_cast<unsigned>(d))) {
    return std::unexpected(out_of_range);
  }
  const std::int64_t days =
      days_from_date(Date{static_cast<std::int32_t>(y), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d)});
  return UtcInstant{days * kSecondsPerDay + h * 3600 + mi * 60 + sec - offset, nanos};
}

FileTime file_time_from_instant(UtcInstant t) {
  // 1601 lies 11644473600 s before 1970.
  constexpr std::int64_t kOffset = 11'644'473'600;
  if (t.seconds < -kOffset) return 0;
  const unsigned __int128 units =
      static_cast<unsigned __int128>(t.seconds + kOffset) * 10'000'000u + t.nanos / 100;
  return units > UINT64_MAX ? UINT64_MAX : static_cast<FileTime>(units);
}

UtcInstant instant_from_file_time(FileTime ft) {
  const std::int64_t units = static_cast<std::int64_t>(ft / 10'000'000) - 11'644'473'600;
  return UtcInstant{units, static_cast<std::uint32_t>(ft % 10'000'000) * 100};
}

}  // namespace sorvane::focus

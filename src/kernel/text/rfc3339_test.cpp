#include "kernel/text/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::text {
namespace {

struct Case {
  std::int64_t seconds;
  std::int32_t nanos;
  std::optional<std::string> text;
};

TEST(Rfc3339, Timestamps) {
  const std::optional<std::string> none;
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {0, 500'000'000, "1970-01-01T00:00:00.500+00:00"},
      {0, 123'456'000, "1970-01-01T00:00:00.123456+00:00"},
      {0, 1'000, "1970-01-01T00:00:00.000001+00:00"},
      {0, 1'500, "1970-01-01T00:00:00.000001500+00:00"},
      {0, 1, "1970-01-01T00:00:00.000000001+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {1'700'000'000, 500'000'000, "2023-11-14T22:13:20.500+00:00"},
      {1'740'816'000, 250'000'000, "2025-03-01T08:00:00.250+00:00"},
      // Nanoseconds are unsigned: a negative value is out of range.
      {0, -1, none},
      {0, 2'000'000'000, none},
      // A leap second, only in the last second of a minute, of the floored day.
      {59, 1'000'000'000, "1970-01-01T00:00:60+00:00"},
      {59, 1'999'999'999, "1970-01-01T00:00:60.999999999+00:00"},
      {58, 1'000'000'000, none},
      {-1, 1'500'000'000, "1969-12-31T23:59:60.500+00:00"},
      {-2, 1'000'000'000, none},
      // Years outside 0 to 9999 carry their sign and at least four digits.
      {-62'167'219'200, 0, "0000-01-01T00:00:00+00:00"},
      {-62'167'219'201, 0, "-0001-12-31T23:59:59+00:00"},
      {253'402'300'799, 0, "9999-12-31T23:59:59+00:00"},
      {253'402'300'800, 0, "+10000-01-01T00:00:00+00:00"},
      // The first and last representable days, and one past each.
      {-8'334'632'851'200, 0, "-262144-01-01T00:00:00+00:00"},
      {-8'334'632'851'201, 0, none},
      {8'210'298'326'400 + 86'399, 999'999'999, "+262143-12-31T23:59:59.999999999+00:00"},
      {8'210'298'326'400 + 86'400, 0, none},
      {INT64_MIN, 0, none},
      {INT64_MAX, 0, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timestamp_to_rfc3339(c.seconds, c.nanos), c.text) << c.seconds << " s " << c.nanos << " ns";
  }
}

}  // namespace
}  // namespace sorvane::text

#include "kernel/logging/line.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::logging {
namespace {

using namespace std::chrono;

// 2026-12-16T08:05:03.123456789Z
const system_clock::time_point kAt =
    sys_days{2026y / 12 / 16} + 8h + 5min + 3s + nanoseconds(123'456'789);

Clock fixed(system_clock::time_point t) {
  return [t] { return t; };
}

TEST(LogLine, TimestampIsUtcWithMicroseconds) {
  struct Case {
    system_clock::time_point at;
    const char* text;
  } cases[] = {
      {kAt, "2026-12-16T08:05:03.123456Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {system_clock::time_point{} - microseconds(1), "1969-12-31T23:59:59.999999Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + microseconds(999'999), "2024-02-29T23:59:59.999999Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_timestamp(out, c.at);
    EXPECT_EQ(out, c.text);
  }
}

TEST(LogLine, MembersAndFieldsComeInOrderWithTheirKinds) {
  LogCapture capture("trace", fixed(kAt));
  const std::string owned = "owned text";
  SLOG_WARN("sorvane_client_lib::kernel::vault", "vault write failed",
            {"text", "plain"}, {"owned", owned}, {"negative", -42}, {"big", std::numeric_limits<std::uint64_t>::max()},
            {"small", std::uint8_t{7}}, {"flag", true}, {"off", false}, {"ratio", 0.5}, {"whole", 5.0},
            {"e", Debug{"Io(\"disk full\")"}});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"timestamp\":\"2026-12-16T08:05:03.123456Z\",\"level\":\"WARN\",\"fields\":{"
            "\"message\":\"vault write failed\",\"text\":\"plain\",\"owned\":\"owned text\",\"negative\":-42,"
            "\"big\":18446744073709551615,\"small\":7,\"flag\":true,\"off\":false,\"ratio\":0.5,\"whole\":5.0,"
            "\"e\":\"Io(\\\"disk full\\\")\"},\"target\":\"sorvane_client_lib::kernel::vault\"}\n");
}

TEST(LogLine, TextIsEscapedAsJson) {
  LogCapture capture("trace", fixed(kAt));
  SLOG_INFO("t", "q\"b\\n\nt\t\x01 中文 \xff", {"k\"ey", "v\r"});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"message\":\"q\\\"b\\\\n\\nt\\t\\u0001 中文 \xef\xbf\xbd\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"k\\\"ey\":\"v\\r\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
}

TEST(LogLine, StructuredEventsCarryTheirHeaders) {
  LogCapture capture("trace", fixed(kAt));
  SLOG_EVENT(Level::warn, "sorvane_client_lib::kernel::vault", "vault recovered", "client.vault.recovered",
             {"reason", "damaged"});
  SLOG_SHARED_EVENT(Level::info, "transport", "RPC 请求完成", "rpc.completed", session_id_field(),
                    {"component", "transport"}, {"attempt", 1});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"fields\":{\"message\":\"vault recovered\",\"event_name\":\"client.vault.recovered\","
                          "\"reason\":\"damaged\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"fields\":{\"message\":\"RPC 请求完成\",\"event_name\":\"rpc.completed\","
                          "\"schema_version\":1,\"service\":\"sorvane-client\",\"service_version\":\"2.0.18\","
                          "\"environment\":\"prod\",\"client_session_id\":\"" +
                          ids::client_session_id() + "\",\"component\":\"transport\",\"attempt\":1}"),
            std::string::npos)
      << lines[1];
}

TEST(LogLine, FilteredEventsEvaluateNothing) {
  LogCapture capture("warn,chatty=trace");
  int evaluated = 0;
  auto count = [&] {
    ++evaluated;
    return 1;
  };
  SLOG_INFO("quiet", "dropped", {"n", count()});
  SLOG_DEBUG("chatty::inner", "kept", {"n", count()});
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(enabled(Level::warn, "quiet"));
  EXPECT_FALSE(enabled(Level::info, "quiet"));
}

TEST(LogLine, CaptureEndsAndRestoresWhatWasThere) {
  {
    LogCapture outer;
    {
      LogCapture inner;
      SLOG_INFO("t", "to inner");
      EXPECT_TRUE(inner.contains("to inner"));
    }
    SLOG_INFO("t", "to outer");
    EXPECT_TRUE(outer.contains("to outer"));
    EXPECT_FALSE(outer.contains("to inner"));
  }
  // Nothing installed: events are discarded.
  EXPECT_FALSE(enabled(Level::error, "t"));
  SLOG_ERROR("t", "nowhere");
}

}  // namespace
}  // namespace sorvane::logging

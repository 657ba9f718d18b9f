#include "feature/telemetry/diagnostic_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::telemetry {
namespace {

constexpr char kA[] = "6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr char kB[] = "0190a1b2-c3d4-7e5f-9a0b-1c2d3e4f5a6b";

std::vector<v1::PendingDiagnosticRequest> requests(std::vector<std::string> ids) {
  std::vector<v1::PendingDiagnosticRequest> out;
  for (auto& id : ids) out.push_back({std::move(id), proto::Timestamp{1, 0}});
  return out;
}

DiagnosticRequestAttempts with_counts(std::vector<std::pair<std::string, int>> counts) {
  DiagnosticRequestAttempts attempts;
  for (const auto& [id, n] : counts) {
    for (int i = 0; i < n; ++i) attempts.record_retryable_failure(id);
  }
  return attempts;
}

TEST(NextPendingDiagnosticRequest, AcceptsOnlyUuidTexts) {
  struct Case {
    const char* id;
    bool accepted;
  };
  const Case cases[] = {
      {"6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"6F1C0E2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B", true},
      {"6f1C0e2A-3b4d-4E5f-8a9b-0c1d2e3f4a5b", true},
      {"6f1c0e2a3b4d4e5f8a9b0c1d2e3f4a5b", true},
      {"{6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b}", true},
      {"urn:uuid:6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"", false},
      {"not-a-uuid", false},
      {"URN:UUID:6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"urn:uuid:6f1c0e2a3b4d4e5f8a9b0c1d2e3f4a5b", false},
      {"{6f1c0e2a3b4d4e5f8a9b0c1d2e3f4a5b}", false},
      {"{6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5", false},
      {"6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b0", false},
      {"6f1c0e2a3-b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"6f1c0e2g-3b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {" 6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"6f1c0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b\n", false},
  };
  for (const auto& c : cases) {
    auto chosen = next_pending_diagnostic_request(requests({c.id}), {});
    if (c.accepted) {
      EXPECT_EQ(chosen, std::optional<std::string>(c.id)) << c.id;
    } else {
      EXPECT_EQ(chosen, std::nullopt) << c.id;
    }
  }
}

TEST(NextPendingDiagnosticRequest, SkipsExhaustedRequestsAndKeepsServiceOrder) {
  const std::string upper_a = "6F1C0E2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B";
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, int>> counts;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"bad id, exhausted, retryable", {"nope", kA, kB}, {{kA, 4}, {kB, 3}}, kB},
      {"lookup is by exact text", {upper_a}, {{kA, 4}}, upper_a},
      {"empty table takes first uuid", {"x", kA, kB}, {}, kA},
      {"all exhausted", {kA, kB}, {{kA, 4}, {kB, 9}}, std::nullopt},
      {"empty list", {}, {}, std::nullopt},
      {"first eligible wins", {kB, kA}, {{kA, 1}}, kB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_pending_diagnostic_request(requests(c.ids), with_counts(c.counts)), c.chosen) << c.name;
  }
}

TEST(DiagnosticRequestAttempts, CountsSaturateAndRetireExhausts) {
  DiagnosticRequestAttempts attempts;
  EXPECT_EQ(attempts.count(kA), 0);
  attempts.record_retryable_failure(kA);
  EXPECT_EQ(attempts.count(kA), 1);
  EXPECT_EQ(attempts.count("6F1C0E2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"), 0);

  for (int i = 0; i < 300; ++i) attempts.record_retryable_failure(kB);
  EXPECT_EQ(attempts.count(kB), 255);
  EXPECT_EQ(next_pending_diagnostic_request(requests({kB}), attempts), std::nullopt);

  attempts.retire(kA);
  EXPECT_EQ(attempts.count(kA), DiagnosticRequestAttempts::kExhausted);
  attempts.retire(kB);
  EXPECT_EQ(attempts.count(kB), DiagnosticRequestAttempts::kExhausted);
  const char* fresh = "{00000000-0000-0000-0000-000000000000}";
  attempts.retire(fresh);
  EXPECT_EQ(next_pending_diagnostic_request(requests({kA, kB, fresh}), attempts), std::nullopt);
}

}  // namespace
}  // namespace sorvane::telemetry

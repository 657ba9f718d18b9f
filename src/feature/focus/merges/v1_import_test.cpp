#include "feature/focus/merges/v1_import.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/focus/merges/testing.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus::merges {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;

class FakeImport final : public V1ImportPorts {
 public:
  awaitable<std::optional<std::string>> access_token() override { co_return token; }
  awaitable<V1ImportResult> import_v1_data(const V1ImportRequest& r, std::optional<std::string> t) override {
    seen_token = t;
    seen_params = r.params;
    if (import) import();
    co_return result;
  }
  awaitable<void> report_client_migration(json::Value summary, std::optional<std::string> t) override {
    reported.emplace_back(json::to_text(summary), t);
    report_sent.notify_one();
    co_return;
  }
  std::optional<std::string> token;
  V1ImportResult result;
  std::function<void()> import;
  std::optional<std::string> seen_token;
  json::Value seen_params;
  std::vector<std::pair<std::string, std::optional<std::string>>> reported;
  async::Notify report_sent;
};

TEST(V1Import, OutcomesOfTheImport) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto slot = std::make_shared<commands::FixedContextSource>(std::make_shared<const commands::FocusCommandContext>(
      commands::FocusCommandContext{f.pool(), "u", "aaaaaaaa-0000-4000-8000-000000000001", 0, {}, f.clock(), nullptr}));
  struct Case {
    std::string_view name;
    V1ImportResult result;
    std::uint8_t source_flag;
    std::string want;
  };
  const Case cases[] = {
      {"failed", V1ImportFailed{"disk gone"}, 0, R"(err import_failed 导入失败)"},
      {"missing_local", V1ImportNotRun{0}, 0, "not_found"},
      {"missing_file", V1ImportNotRun{1}, 1, "not_v1_file"},
      {"unreadable_local", V1ImportNotRun{1}, 0, "not_found"},
      {"not_writable", V1ImportNotRun{2}, 0, "not_writable"},
      {"changed", V1ImportNotRun{3}, 1, R"(err v1_file_changed 这个文件已更换)"},
      {"changed_later_kind", V1ImportNotRun{9}, 0, R"(err v1_file_changed 这个文件已更换)"},
  };
  for (const auto& c : cases) {
    auto ports = std::make_shared<FakeImport>();
    ports->result = c.result;
    logging::LogCapture capture;
    auto r = async::run_test(f.runtime(), run_v1_import({"u", c.source_flag, json::Value(), {}}, ports, slot,
                                                        std::make_shared<testing::FakeGroups>()));
    EXPECT_EQ(r ? std::string(outcome_text(r->outcome)) : "err " + r.error().code + " " + r.error().message, c.want)
        << c.name;
    EXPECT_TRUE(ports->reported.empty()) << c.name;
    // The import's own failure is kept in the log.
    EXPECT_EQ(capture.contains("disk gone"), c.name == "failed") << c.name;
  }
}

TEST(V1Import, AnImportThatRanFoldsItsAppsAndReportsInTheBackground) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  int changes = 0;
  commands::FocusCommandContext c{f.pool(), "u", "aaaaaaaa-0000-4000-8000-000000000001", 0, {}, f.clock(), nullptr};
  c.records_changed = [&] { ++changes; };
  auto slot = std::make_shared<commands::FixedContextSource>(std::make_shared<const commands::FocusCommandContext>(c));
  auto groups = std::make_shared<testing::FakeGroups>();
  for (auto [id, bundle, name] : {std::tuple("01900000-0000-7000-8000-000000000301", "ps.exe", "Photoshop"),
                                  std::tuple("01900000-0000-7000-8000-000000000302", "migrated|ps", "photoshop")}) {
    f.add_usage(id, "aaaaaaaa-0000-4000-8000-000000000001", bundle, "2023-11-01T01:00:00.000Z",
                "2023-11-01T01:10:00.000Z");
    f.run("UPDATE app_meta SET display_name = ?2 WHERE bundle_id = ?1", std::string_view(bundle), std::string_view(name));
  }
  for (auto token : {std::optional<std::string>("A1"), std::optional<std::string>()}) {
    auto ports = std::make_shared<FakeImport>();
    ports->token = token;
    ports->result = V1ImportRan{*json::parse(R"({"usages":2})"), *json::parse(R"({"apps":1})")};
    auto r = async::run_test(f.runtime(), [&]() -> awaitable<std::expected<V1ImportReply, cmd_ctx::CmdError>> {
      auto reply = co_await run_v1_import({"u", 0, *json::parse(R"({"source":"local"})"), {}}, ports, slot, groups);
      co_await ports->report_sent.notified();
      co_return reply;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, V1ImportOutcome::ran);
    EXPECT_EQ(json::to_text(*r->report), R"({"usages":2})");
    EXPECT_EQ(ports->seen_token, token);
    EXPECT_EQ(json::to_text(ports->seen_params), R"({"source":"local"})");
    EXPECT_EQ(ports->reported, (std::vector<std::pair<std::string, std::optional<std::string>>>{{R"({"apps":1})", token}}));
  }
  // The first import folded the placeholder; the second found nothing to do.
  EXPECT_EQ(groups->stored.at(0).member_bundle_ids, (std::vector<std::string>{"ps.exe", "migrated|ps"}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.one<std::string>("SELECT origin FROM app_identity_merges WHERE source_bundle_id = 'migrated|ps'"), "auto");
}

}  // namespace
}  // namespace sorvane::focus::merges

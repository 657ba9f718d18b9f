#include "feature/focus/tracker_commands/clear_titles.hpp"

#include <gtest/gtest.h>

#include "feature/focus/model/time_texts.hpp"
#include "feature/focus/tracker_commands/register.hpp"
#include "kernel/db/test_util.hpp"

namespace sorvane::focus {
namespace {

constexpr std::int64_t kNow = 1'766'000'000'000;  // the request time, in ms

class CountingSealer final : public EmptyTextSealer {
 public:
  int calls = 0;
  int fail_at = -1;  // the call that fails
  std::expected<SealedEmptyTexts, FocusSealError> seal_empty() override {
    if (calls++ == fail_at) return std::unexpected(FocusSealError{FocusSealError::KeyManager{"no active data key"}});
    return SealedEmptyTexts{{0xee}, {0x01}, {0xdd}, {0x02}, 7};
  }
};

struct ClearFixture : ::testing::Test {
  db::testing::TempDir dir;
  std::unique_ptr<db::Connection> conn = std::move(*db::Connection::open({(dir.path() / "data.db").string()}));

  void SetUp() override {
    conn->run_blocking([](db::Connection& c) {
      ASSERT_TRUE(c.execute(
          "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE app_usages (id TEXT PRIMARY KEY, bundle_id TEXT, started_at TEXT,"
          " window_title_ciphertext BLOB, window_title_nonce BLOB, document_name_ciphertext BLOB,"
          " document_name_nonce BLOB, dek_version INTEGER);"));
    });
  }
  void add_rows(std::string_view bundle, int n, std::int64_t started_ms) {
    conn->run_blocking([&](db::Connection& c) {
      auto tx = c.begin();
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(c.exec("INSERT INTO app_usages (id, bundle_id, started_at, dek_version) VALUES (?1, ?2, ?3, 1)",
                           std::string(bundle) + "-" + std::to_string(started_ms) + "-" + std::to_string(i), bundle,
                           format_utc_millis(started_ms)));
      ASSERT_TRUE(tx->commit());
    });
  }
  std::expected<std::uint64_t, CommandError> clear(EmptyTextSealer& sealer, std::string_view bundle, std::int64_t now) {
    return conn->run_blocking([&](db::Connection& c) { return clear_app_window_titles(c, sealer, bundle, now); });
  }
  std::int64_t count(std::string_view sql) {
    return conn->run_blocking([&](db::Connection& c) { return *c.query_one<std::int64_t>(sql); }).value_or(-1);
  }
  std::string meta(std::string_view bundle) {
    return conn->run_blocking([&](db::Connection& c) {
      auto v = c.query_one<std::string>("SELECT value FROM meta WHERE key = ?1",
                                        "window_title_cleared_through:" + std::string(bundle));
      return v && *v ? **v : std::string();
    });
  }
};

TEST_F(ClearFixture, ClearsEveryRowUpToTheRequestInBatches) {
  add_rows("editor-alpha", 1201, kNow - 60'000);
  add_rows("editor-alpha", 1, kNow + 1);    // started after the request
  add_rows("Editor-Alpha", 2, kNow - 1);    // another identity by its case
  add_rows("notes-beta", 3, kNow - 1);
  CountingSealer sealer;
  auto r = clear(sealer, "editor-alpha", kNow);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 1201u);
  EXPECT_EQ(sealer.calls, 1201);
  EXPECT_EQ(count("SELECT count(*) FROM app_usages WHERE dek_version = 7 AND window_title_ciphertext = x'ee'"), 1201);
  EXPECT_EQ(count("SELECT count(*) FROM app_usages WHERE dek_version = 1"), 6);
  EXPECT_EQ(meta("editor-alpha"), format_utc_millis(kNow));
  // An older request leaves the later cut; an application without rows replies 0.
  ASSERT_TRUE(clear(sealer, "editor-alpha", kNow - 1000));
  EXPECT_EQ(meta("editor-alpha"), format_utc_millis(kNow));
  EXPECT_EQ(clear(sealer, "unknown-app", kNow), 0u);
  EXPECT_EQ(meta("unknown-app"), format_utc_millis(kNow));
}

TEST_F(ClearFixture, ASealingFailureWritesNothingOfItsBatch) {
  add_rows("editor-alpha", 700, kNow - 60'000);
  CountingSealer sealer;
  sealer.fail_at = 600;  // in the second batch
  auto r = clear(sealer, "editor-alpha", kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "encryption_error");
  EXPECT_EQ(count("SELECT count(*) FROM app_usages WHERE dek_version = 7"), 500);
}

TEST(ClearTitlesArguments, BundleIdsAreTrimmedAndBounded) {
  const std::string invalid = "bundle_id 需为 1–512 个 UTF-8 字节";
  struct Case {
    std::string input;
    std::optional<std::string> accepted;
  };
  const Case cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::string(513, 'a'), std::nullopt},
      {" " + std::string(512, 'a') + "\t", std::string(512, 'a')},
      {"\u3000Editor-Alpha ", "Editor-Alpha"},
  };
  for (const auto& c : cases) {
    auto r = checked_bundle_id(c.input);
    if (c.accepted) {
      EXPECT_EQ(r, *c.accepted);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (CommandError{"invalid_argument", invalid}));
    }
  }
}

}  // namespace
}  // namespace sorvane::focus

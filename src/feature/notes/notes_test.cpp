// The notes store and the note and topic commands over a real database, a
// real vault and key manager, and a manual clock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "feature/encryption/stored_constants.hpp"
#include "feature/notes/testing.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::notes {
namespace {

using boost::asio::awaitable;
using namespace testing;

constexpr std::string_view kNoteLabel = encryption::kNotePayloadLabel;
constexpr std::string_view kTopicLabel = encryption::kNoteTopicPayloadLabel;
constexpr std::string_view kPlaceholderTitle = "\u27e8已加密\u27e9";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string error_of(const cmd_ctx::CmdError& e) { return e.code + ": " + e.message; }

template <class T>
std::string outcome(const std::expected<T, cmd_ctx::CmdError>& r) {
  return r ? "ok" : error_of(r.error());
}

NoteUpsertArgs note(std::string title, std::string body, std::optional<std::string> id = std::nullopt) {
  return NoteUpsertArgs{std::move(id), std::move(title), std::move(body), "", 0, 0};
}

class NotesTest : public NotesFixture {
 protected:
  std::expected<std::vector<NoteView>, cmd_ctx::CmdError> list() {
    return call([&] { return notes_list(slot_, nullptr); });
  }
  std::expected<NoteView, cmd_ctx::CmdError> upsert(NoteUpsertArgs a) {
    return call([&] { return notes_upsert(slot_, a); });
  }
  std::expected<void, cmd_ctx::CmdError> remove(NotesTable t, std::string id) {
    return call([&] { return t == NotesTable::notes ? notes_delete(slot_, {id}) : topics_delete(slot_, {id}); });
  }
  std::expected<std::vector<TopicView>, cmd_ctx::CmdError> list_topics() {
    return call([&] { return topics_list(slot_, nullptr); });
  }
  std::expected<TopicView, cmd_ctx::CmdError> upsert_topic(TopicUpsertArgs a) {
    return call([&] { return topics_upsert(slot_, nullptr, a); });
  }
  std::size_t count(NotesTable t) {
    auto n = conn_->run_blocking([&](db::Connection& c) {
      return c.query_one<std::int64_t>("SELECT count(*) FROM " + std::string(table_name(t)));
    });
    return n && *n ? static_cast<std::size_t>(**n) : 0;
  }
};

TEST_F(NotesTest, ListShowsEveryLiveNoteAndUnreadableOnesAsPlaceholders) {
  EXPECT_EQ(list().value(), std::vector<NoteView>{});
  logging::LogCapture capture;
  const std::string long_title = repeat("题", 250);
  // Unknown keys read, an absent id is accepted, the view is clamped.
  put_row(NotesTable::notes, "a",
          100,
          seal(R"({"title":")" + long_title +
                   R"(","body":"b","extra":{"x":1},"started_at_ms":5000000000,"ended_at_ms":1000})",
               kNoteLabel));
  put_row(NotesTable::notes, "b", 101, seal(R"({"id":"b","ended_at_ms":3456000000})", kNoteLabel), 3, 0);
  put_row(NotesTable::notes, "c", 102, std::nullopt);                                             // no sealed columns
  put_row(NotesTable::notes, "d", 103, seal(R"({"id":"x","title":"moved"})", kNoteLabel));         // another row's
  put_row(NotesTable::notes, "e", 104, seal(R"({"id":"e","title":"topics"})", kTopicLabel));       // another table's
  put_row(NotesTable::notes, "f", 105, seal(R"({"id":"f","title":"t","title":"u"})", kNoteLabel));  // repeated key
  put_row(NotesTable::notes, "g", 106, seal(R"({"id":"g","title":7})", kNoteLabel));              // wrong type
  put_row(NotesTable::notes, "h", 107, seal(R"({"id":"h","title":"gone"})", kNoteLabel));
  sql("UPDATE notes_local SET deleted = 1 WHERE id = 'h'");
  sql("UPDATE notes_local SET reject_reason = 'NOTE_REJECTION_REASON_MALFORMED', local_dirty = 2 WHERE id = 'd'");

  auto views = list();
  ASSERT_TRUE(views) << error_of(views.error());
  auto placeholder = [](std::string id, std::int64_t edited, std::int64_t dirty,
                        std::optional<std::string> reason = std::nullopt) {
    return NoteView{std::move(id), std::string(kPlaceholderTitle), "", "", 0, 0, edited, dirty, std::move(reason), true};
  };
  EXPECT_EQ(*views, (std::vector<NoteView>{
                        {"a", repeat("题", 200), "b", "", 1000, 1000 + 2'764'800'000, 100, 1, std::nullopt, false},
                        {"b", "", "", "", 0, 2'764'800'000, 101, 0, std::nullopt, false},
                        placeholder("c", 102, 1),
                        placeholder("d", 103, 2, "NOTE_REJECTION_REASON_MALFORMED"),
                        placeholder("e", 104, 1),
                        placeholder("f", 105, 1),
                        placeholder("g", 106, 1),
                    }));
  EXPECT_TRUE(capture.contains("活行缺 payload 密文三列 → 占位降级"));
  EXPECT_TRUE(capture.contains("note payload 行绑定不符（密文换行？）→ 占位降级"));
  EXPECT_TRUE(capture.contains("notes payload 确定性解密失败 → 占位降级"));
  EXPECT_TRUE(capture.contains("note payload JSON 解析失败 → 占位降级"));
  EXPECT_FALSE(capture.contains("moved")) << "no note text in the log";
}

TEST_F(NotesTest, AKeyThatCannotBeHadFailsTheWholeList) {
  put_row(NotesTable::notes, "a", 100, seal(R"({"id":"a","title":"t"})", kNoteLabel));
  put_row(NotesTable::notes, "b", 101, seal(R"({"id":"b","title":"t"})", kNoteLabel, 2, 2));
  auto views = list();
  ASSERT_FALSE(views);
  EXPECT_EQ(views.error().code, "encryption_error");
  EXPECT_TRUE(views.error().message.starts_with("focus enc: key_manager: ")) << views.error().message;
  EXPECT_EQ(views.error().reason, std::nullopt);
}

TEST_F(NotesTest, UpsertChecksItsArgumentsInOrderAndARefusalWritesNothing) {
  ASSERT_TRUE(upsert(note("kept", "x")));
  // Sized so that the payload text is 16,368 bytes, then one more.
  const std::size_t base =
      json::encode(NotePayload{std::string(36, '0'), "t", "", "", 0, 0, 1}).size();
  auto sized = [&](std::size_t bytes) {
    NoteUpsertArgs a = note("t", "");
    a.topic_key = std::string(bytes - base, 'k');
    return a;
  };
  const std::string tombstone = "0190f3a2-7b1c-7def-8a00-1234567890ab";
  put_row(NotesTable::notes, tombstone, 1, std::nullopt, 4, 0);
  sql("UPDATE notes_local SET deleted = 1 WHERE id = ?1", tombstone);

  struct Case {
    NoteUpsertArgs args;
    std::string expected;
  } cases[] = {
      {note(repeat("题", 201), repeat("b", 2001)), "invalid_argument: 标题最长 200 字符"},
      {note("t", repeat("字", 2001)), "invalid_argument: 正文最长 2000 字符"},
      {note("   ", "\n"), "invalid_argument: 标题或正文至少一项非空白"},
      {note("\u3000", "\u2028"), "invalid_argument: 标题或正文至少一项非空白"},
      {note("t", "b", "no-such-id"), "not_found: 笔记不存在"},
      {note("t", "b", tombstone), "not_found: 笔记不存在"},
      {sized(16'369), "invalid_argument: 笔记过大（密文上限 16 KiB）"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(upsert(c.args)), c.expected) << c.args.title.substr(0, 9);
  EXPECT_EQ(count(NotesTable::notes), 2u) << "a refusal writes nothing";

  EXPECT_EQ(outcome(upsert(note(repeat("题", 200), ""))), "ok");
  EXPECT_EQ(outcome(upsert(note("t", repeat("字", 2000)))), "ok");
  EXPECT_EQ(outcome(upsert(sized(16'368))), "ok");
  auto spaced = upsert(note("  a ", ""));
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->title, "  a ") << "stored untrimmed";
}

TEST_F(NotesTest, UpsertSealsTheNoteAndLeavesItToTheSyncLoop) {
  const std::string title = "\u03a9mega-7 plan";
  NoteUpsertArgs a = note(title, "call 0172");
  a.started_at_ms = 9000;
  a.ended_at_ms = 2000;
  auto view = upsert(a);
  ASSERT_TRUE(view) << error_of(view.error());
  EXPECT_EQ(*view, (NoteView{view->id, title, "call 0172", "", 2000, 9000, now_ms(), 1, std::nullopt, false}))
      << "the reply is the clamped view";
  EXPECT_TRUE(signals_->take_changed());
  EXPECT_EQ(ids::Uuid::parse(view->id)->bytes()[6] >> 4, 7) << "a time-ordered id";

  const auto stored = row(NotesTable::notes, view->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->payload_nonce->size(), 12u);
  EXPECT_EQ(stored->dek_version, 1);
  EXPECT_EQ((std::pair{stored->revision, stored->local_dirty}), (std::pair<std::int64_t, std::int64_t>{0, 1}));
  auto plain = focus::open_field_value(*stored->payload_ciphertext, *stored->payload_nonce, key_of(1), kAccount,
                                       kNoteLabel);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, R"({"id":")" + view->id + R"(","title":")" + title +
                        R"(","body":"call 0172","topic_key":"","started_at_ms":9000,"ended_at_ms":2000,"schema":1})")
      << "stored as given";
  for (std::string_view file : {"data.db", "data.db-wal", "data.db-shm"}) {
    const std::string bytes = file_bytes(file);
    EXPECT_EQ(bytes.find(title), std::string::npos) << file;
    EXPECT_EQ(bytes.find("call 0172"), std::string::npos) << file;
  }

  // The same content again is another note; an edit within the same
  // millisecond still moves the edit time on, and so does one after the
  // clock went back.
  auto second = upsert(note(title, "call 0172"));
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, view->id);
  EXPECT_GT(second->id, view->id);
  std::int64_t last = view->edited_at_ms;
  for (int i = 0; i < 2; ++i) {
    auto again = upsert(note("edit", "", view->id));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->edited_at_ms, last + 1);
    last = again->edited_at_ms;
  }
  clock_->set_wall_time(clock_->wall_now() - std::chrono::hours(1));
  EXPECT_EQ(upsert(note("edit", "", view->id))->edited_at_ms, last + 1);
}

TEST_F(NotesTest, DeleteRemovesWhatWasNeverPushedAndTombstonesTheRest) {
  auto fresh = upsert(note("local", ""));
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(signals_->take_changed());
  EXPECT_EQ(outcome(remove(NotesTable::notes, fresh->id)), "ok");
  EXPECT_FALSE(row(NotesTable::notes, fresh->id));
  EXPECT_FALSE(signals_->take_changed()) << "nothing to push";
  EXPECT_EQ(outcome(remove(NotesTable::notes, fresh->id)), "not_found: 记录不存在");

  put_row(NotesTable::notes, "synced", now_ms() + 50, seal(R"({"id":"synced"})", kNoteLabel), 7, 0);
  EXPECT_EQ(outcome(remove(NotesTable::notes, "synced")), "ok");
  EXPECT_TRUE(signals_->take_changed());
  const SyncRow tombstone{"synced", 7, now_ms() + 51, true, std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt};
  EXPECT_EQ(row(NotesTable::notes, "synced"), tombstone);
  EXPECT_EQ(outcome(remove(NotesTable::notes, "synced")), "ok");
  EXPECT_EQ(row(NotesTable::notes, "synced"), tombstone) << "a second delete changes nothing";
  EXPECT_FALSE(signals_->take_changed());
  EXPECT_EQ(list().value(), std::vector<NoteView>{});
}

TEST_F(NotesTest, TopicsSortByOrderThenNameAndKeepTheirKey) {
  EXPECT_EQ(list_topics().value(), std::vector<TopicView>{});
  for (auto [order, name] : {std::pair{2, "b"}, {1, "b"}, {1, "a"}}) {
    ASSERT_TRUE(upsert_topic({std::nullopt, name, "#aAbB09", order}));
  }
  put_row(NotesTable::topics, "zz", 1, std::nullopt);
  put_row(NotesTable::topics, "long", 1, seal(R"({"id":"long","name":")" + repeat("名", 25) + R"(","sort_order":1})",
                                               kTopicLabel));
  auto topics = list_topics();
  ASSERT_TRUE(topics);
  std::vector<std::pair<std::int64_t, std::string>> seen;
  for (const auto& t : *topics) seen.emplace_back(t.sort_order, t.name);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::string>>{{1, "a"},
                                                                     {1, "b"},
                                                                     {1, repeat("名", 20)},
                                                                     {2, "b"},
                                                                     {INT64_MAX, std::string(kPlaceholderTitle)}}));

  const TopicView& first = topics->front();
  EXPECT_EQ(first.key.size(), 42u);
  EXPECT_TRUE(first.key.starts_with("topic_"));
  EXPECT_EQ(first.color_hex, "#aAbB09") << "stored as given";
  auto renamed = upsert_topic({first.id, "  renamed ", "#000000", 5});
  ASSERT_TRUE(renamed);
  EXPECT_EQ((std::tuple{renamed->key, renamed->name, renamed->dirty}), (std::tuple{first.key, "renamed", 1}));
  EXPECT_NE((*topics)[1].key, first.key);
}

TEST_F(NotesTest, TopicUpsertRefusesBadNamesColoursAndUnreadableTopics) {
  put_row(NotesTable::topics, "sealed-away", 1, std::nullopt);
  put_row(NotesTable::topics, "foreign", 1, seal(R"({"id":"other","key":"topic_x"})", kTopicLabel));
  put_row(NotesTable::topics, "shapeless", 1, seal(R"({"id":"shapeless","key":1})", kTopicLabel));
  struct Case {
    TopicUpsertArgs args;
    std::string expected;
  } cases[] = {
      {{std::nullopt, " \u3000 ", "#000000", 0}, "invalid_argument: 主题名不能为空"},
      {{std::nullopt, repeat("名", 21), "#000000", 0}, "invalid_argument: 主题名最长 20 字符"},
      {{std::nullopt, repeat("名", 20), "#000000", 0}, "ok"},
      {{std::nullopt, "n", "#abc", 0}, "invalid_argument: 颜色格式须为 #RRGGBB"},
      {{std::nullopt, "n", "abcdef", 0}, "invalid_argument: 颜色格式须为 #RRGGBB"},
      {{std::nullopt, "n", "#abcdef01", 0}, "invalid_argument: 颜色格式须为 #RRGGBB"},
      {{std::nullopt, "n", "#abcdeg", 0}, "invalid_argument: 颜色格式须为 #RRGGBB"},
      {{"missing", "n", "#abcdef", 0}, "not_found: 主题不存在"},
      {{"sealed-away", "n", "#abcdef", 0}, "internal: 主题数据损坏（无法解密），不可编辑"},
      {{"foreign", "n", "#abcdef", 0}, "internal: 主题数据损坏（行绑定不符），不可编辑"},
      {{"shapeless", "n", "#abcdef", 0}, "internal: 主题数据损坏（形状非法），不可编辑"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(upsert_topic(c.args)), c.expected) << c.args.name;
  EXPECT_EQ(outcome(remove(NotesTable::topics, "sealed-away")), "ok") << "an unreadable topic can still go";
  EXPECT_EQ(count(NotesTable::topics), 3u);
}

TEST_F(NotesTest, SignedOutCommandsAnswerNotReadyAndTheFlagIsKept) {
  run([&]() -> awaitable<void> { co_await slot_->clear(); });
  const std::string not_ready = "not_ready: notes feature 未就绪（未登录或 Context 未注入）";
  EXPECT_EQ(outcome(list()), not_ready);
  EXPECT_EQ(outcome(upsert(note("t", ""))), not_ready);
  EXPECT_EQ(outcome(call([&] { return notes_force_sync(slot_); })), not_ready);
  EXPECT_EQ(outcome(call([&] { return notes_set_active(slot_, flag_, {true}); })), not_ready);
  EXPECT_TRUE(flag_->value->load()) << "kept for the next sign-in";
  EXPECT_FALSE(signals_->take_sync_now());
}

TEST_F(NotesTest, ActiveAndForceSyncReachTheLoopsSignals) {
  auto active = signals_->subscribe_active();
  EXPECT_EQ(outcome(call([&] { return notes_set_active(slot_, flag_, {true}); })), "ok");
  EXPECT_TRUE(active.has_changed());
  EXPECT_TRUE(active.borrow_and_update());
  EXPECT_EQ(outcome(call([&] { return notes_set_active(slot_, flag_, {true}); })), "ok");
  EXPECT_TRUE(active.has_changed()) << "the same value counts as a change";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(call([&] { return notes_force_sync(slot_); })), "ok");
  EXPECT_TRUE(signals_->take_sync_now());
  EXPECT_FALSE(signals_->take_sync_now()) << "several requests count as one";
}

// A key service that takes the connection and answers only when told: a
// command is then inside its call, holding the notes context.
class HeldKeyService {
 public:
  HeldKeyService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~HeldKeyService() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Blocks until the client has connected.
  void wait_for_call() { peer_ = ::accept(fd_, nullptr, nullptr); }
  void hang_up() {
    ::close(peer_);
    peer_ = -1;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

class NotesSignOutTest : public NotesTest {
 protected:
  void SetUp() override { start(key_service_.url()); }
  HeldKeyService key_service_;
};

TEST_F(NotesSignOutTest, SignOutWaitsForARunningCommand) {
  // A row whose key this machine lacks keeps the list inside a key fetch.
  put_row(NotesTable::notes, "b", 1, seal(R"({"id":"b"})", kNoteLabel, 2, 2));
  auto listing = async::spawn(rt_.executor(), "notes_list", [this] { return notes_list(slot_, nullptr); });
  key_service_.wait_for_call();

  auto other_clock = std::make_shared<async::ManualClock>();
  auto teardown = async::spawn(rt_.executor(), "teardown", [this, other_clock]() -> awaitable<bool> {
    auto taken = co_await async::timeout_at(*other_clock, other_clock->now() + std::chrono::seconds(1), slot_->take());
    co_return taken.has_value();
  });
  run([&]() -> awaitable<void> { co_await other_clock->wait_for_sleepers(1); });
  other_clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(run([&] { return teardown.join(); }).value()) << "the slot stays while the command runs";

  key_service_.hang_up();
  auto answer = run([&] { return listing.join(); }).value();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "encryption_error") << "the command answers from the context it started with";
  EXPECT_TRUE(run([&] { return slot_->take(); }).has_value());
  EXPECT_EQ(outcome(list()), "not_ready: notes feature 未就绪（未登录或 Context 未注入）");
}

}  // namespace
}  // namespace sorvane::notes

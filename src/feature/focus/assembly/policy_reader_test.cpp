#include "feature/focus/assembly/policy_reader.hpp"

#include <gtest/gtest.h>

#include "feature/config/config_file.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"

namespace sorvane::focus_assembly {
namespace {

// Preferences whose whitelist the test changes; every read is counted so
// that a rebuild at an unchanged revision shows.
class FakeWhitelist final : public WhitelistSource {
 public:
  std::uint64_t revision() const override { return revision_; }
  boost::asio::awaitable<focus::TextList> effective_whitelist() override {
    ++reads;
    co_return list;
  }
  void change(focus::TextList next) {
    list = std::move(next);
    ++revision_;
  }
  focus::TextList list;
  int reads = 0;

 private:
  std::uint64_t revision_ = 1;
};

struct Rig {
  async::Runtime rt{{.workers = 1, .blocking_threads = 1}};
  fs::testing::TempDir dir;
  std::shared_ptr<config::ConfigFile> file = std::make_shared<config::ConfigFile>(
      dir.path() / "config.toml", std::make_shared<async::ManualClock>());
  std::shared_ptr<TrackingConfigFile> tracking = std::make_shared<TrackingConfigFile>(file);
  std::shared_ptr<FakeWhitelist> whitelist = std::make_shared<FakeWhitelist>();
  assembly::RoomStampHandle room;
  std::shared_ptr<PolicyReader> reader;

  explicit Rig(bool with_sources) {
    PolicyReaders in;
    if (with_sources) {
      in.whitelist = whitelist;
      in.tracking = [t = tracking] { return t->read(); };
      in.room = room;
      in.blocking = rt.blocking();
    }
    reader = std::make_shared<PolicyReader>(std::move(in));
  }
  focus::PolicySources read() {
    return async::run_test(rt, [&] { return PolicyReader::read(reader, std::chrono::seconds(45)); });
  }
  void save(const std::function<void(config::TrackingConfig&)>& change) {
    config::TrackingConfig next = file->load().config.tracking;
    change(next);
    ASSERT_TRUE(file->save_tracking_config(next));
  }
};

TEST(PolicyReader, WithoutSourcesEverythingIsAbsent) {
  Rig r(false);
  const focus::PolicySources s = r.read();
  EXPECT_EQ(s.idle_threshold, std::chrono::seconds(45));
  EXPECT_FALSE(s.focus_whitelist);
  EXPECT_FALSE(s.document_apps);
  EXPECT_FALSE(s.title_apps);
  EXPECT_FALSE(s.detect_audio_output_active);
  EXPECT_FALSE(s.room_id);
  EXPECT_FALSE(s.room_auth_window);
  EXPECT_FALSE(s.reward);
}

// Each refresh reads the sources again: a change of any of them is in the
// next read, and an unchanged whitelist is not built again.
TEST(PolicyReader, EveryReadSeesTheSourcesAsTheyStandNow) {
  Rig r(true);
  r.whitelist->list = {"editor-alpha"};
  const focus::PolicySources first = r.read();
  EXPECT_EQ(first.focus_whitelist, focus::TextList{"editor-alpha"});
  // No file yet: the configuration's defaults.
  EXPECT_EQ(first.title_apps, focus::ListPair{});
  EXPECT_EQ(first.detect_audio_output_active, true);
  EXPECT_EQ(first.detect_audio_input_active, false);
  EXPECT_EQ(first.room_id, std::nullopt);

  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    std::function<void(const focus::PolicySources&)> check;
  };
  const ids::Uuid room = *ids::Uuid::parse("0b6bd7e0-3333-4ccc-8ccc-0000000000aa");
  const Case cases[] = {
      {"nothing changed", [](Rig&) {},
       [](const focus::PolicySources& s) { EXPECT_EQ(s.focus_whitelist, focus::TextList{"editor-alpha"}); }},
      {"the whitelist",
       [](Rig& rig) { rig.whitelist->change({"editor-alpha", "notes-beta"}); },
       [](const focus::PolicySources& s) {
         EXPECT_EQ(s.focus_whitelist, (focus::TextList{"editor-alpha", "notes-beta"}));
       }},
      {"the title and document lists and the audio flags",
       [](Rig& rig) {
         rig.save([](config::TrackingConfig& t) {
           t.window_title_apps_off = {"notes-beta"};
           t.document_apps_enabled = {"editor-alpha"};
           t.detect_audio_input_active = true;
         });
       },
       [](const focus::PolicySources& s) {
         EXPECT_EQ(s.title_apps, (focus::ListPair{{}, {"notes-beta"}}));
         EXPECT_EQ(s.document_apps, (focus::ListPair{{"editor-alpha"}, {}}));
         EXPECT_EQ(s.detect_audio_input_active, true);
       }},
      {"the room", [room](Rig& rig) { rig.room.set_local(room); },
       [room](const focus::PolicySources& s) { EXPECT_EQ(s.room_id, room); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int reads_before = r.whitelist->reads;
    const std::uint64_t revision_before = r.whitelist->revision();
    c.change(r);
    c.check(r.read());
    EXPECT_EQ(r.whitelist->reads - reads_before, r.whitelist->revision() == revision_before ? 0 : 1);
  }
}

}  // namespace
}  // namespace sorvane::focus_assembly
